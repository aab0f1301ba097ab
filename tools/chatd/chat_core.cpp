#include "tools/chatd/chat_core.h"

#include <algorithm>
#include <ctime>

#include "engine/cp1251.h"
#include "engine/text.h"
#include "server/koi8.h"
#include "tools/chatd/pages.h"

namespace {

constexpr std::size_t kMaxNickBytes = 30;
constexpr std::size_t kMaxChannelBytes = 60;
constexpr std::size_t kRememberedReqnums = 1024;

bool HasControl(std::string_view win) {
  return std::any_of(win.begin(), win.end(),
                     [](char c) { return IsControlByte(static_cast<unsigned char>(c)); });
}

std::string LocalTimeField() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return TimeField(tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Control characters would let one remark span several lines of a page.
std::string FlattenControls(const std::string& text) { return ReplaceControlBytes(text, ' '); }

std::string ToKoi(std::string win) {
  WinToKoi(win);
  return win;
}

}  // namespace

std::string SharedForm(std::string_view win) {
  std::string text(win);
  WinToKoi(text);
  KoiToWin(text);
  return text;
}

bool IsValidNick(std::string_view win) {
  return !win.empty() && win.size() <= kMaxNickBytes && !HasControl(win) && SharedForm(win) == win;
}

bool IsValidChannelName(std::string_view win) {
  return !win.empty() && win.size() <= kMaxChannelBytes && !HasControl(win) &&
         SharedForm(win) == win && win.find_first_of(",\"&<>'") == std::string_view::npos &&
         win.find("Error auth page") == std::string_view::npos;
}

std::string StatusText(ChatStatus status) {
  switch (status) {
    case ChatStatus::kOk: return Win("Сообщение принято.");
    case ChatStatus::kDuplicate: return Win("Это сообщение уже было принято.");
    case ChatStatus::kAuthFailed: return Win("Неправильный логин или пароль.");
    case ChatStatus::kBadTicket: return Win("Неверный билет: войдите заново.");
    case ChatStatus::kNoChannel: return Win("Нет такого канала.");
    case ChatStatus::kEmpty: return Win("Пустое сообщение.");
    case ChatStatus::kTooLong: return Win("Слишком длинное сообщение.");
    case ChatStatus::kTooFast: return Win("Слишком много сообщений в секунду.");
    case ChatStatus::kNoSuchNick: return Win("Такого собеседника нет на канале.");
    case ChatStatus::kTooManyStreams: return Win("На сервере нет мест.");
    case ChatStatus::kTooManyUserStreams: return Win("Слишком много ваших окон на сервере.");
    case ChatStatus::kStopped: return Win("Сервер останавливается.");
    case ChatStatus::kNotMember: return Win("Вы не на этом канале.");
  }
  return {};
}

CChatStream::CChatStream(std::string nick, std::string ticket, std::string channel)
    : m_nick(std::move(nick)), m_ticket(std::move(ticket)), m_channel(std::move(channel)) {}

CChatStream::Batch CChatStream::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  m_cv.wait_for(lock, timeout, [this] { return m_closed || !m_queued.empty(); });
  Batch batch;
  batch.data.swap(m_queued);
  batch.closed = m_closed;
  if (m_closed) batch.tail = m_tail;
  return batch;
}

bool CChatStream::Push(std::string_view koi, std::size_t limit) {
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) return true;
    if (m_queued.size() + koi.size() > limit) return false;
    m_queued += koi;
  }
  m_cv.notify_one();
  return true;
}

void CChatStream::Close(std::string tail, bool dropQueued) {
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) return;
    m_closed = true;
    if (dropQueued) m_queued.clear();
    m_tail = std::move(tail);
  }
  m_cv.notify_one();
}

CChatCore::CChatCore(ChatCoreConfig config) : m_config(std::move(config)) {
  if (!m_config.now) m_config.now = [] { return std::chrono::steady_clock::now(); };
  if (!m_config.timeField) m_config.timeField = LocalTimeField;
  for (const auto& name : m_config.channels) m_channels[name];
}

std::string CChatCore::Now() const { return m_config.timeField(); }

std::string CChatCore::NewTicket() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string ticket;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = m_random();
    for (int j = 0; j < 8; ++j, word >>= 4) ticket += kHex[word & 15];
  }
  return ticket;
}

CChatCore::LoginResult CChatCore::Login(const std::string& nick, const std::string& password) {
  std::lock_guard lock(m_mutex);
  LoginResult result;
  if (!IsValidNick(nick)) return result;
  auto it = m_accounts.find(nick);
  if (m_config.users) {
    const auto user = m_config.users->find(nick);
    if (user == m_config.users->end() || user->second != password) return result;
    if (it == m_accounts.end()) it = m_accounts.emplace(nick, Account{password, {}, {}}).first;
  } else if (it == m_accounts.end()) {
    if (m_accounts.size() >= m_config.limits.maxAccounts) return result;
    it = m_accounts.emplace(nick, Account{password, {}, {}}).first;
  } else if (it->second.password != password) {
    return result;
  }
  Account& account = it->second;
  std::string ticket;
  do {
    ticket = NewTicket();
  } while (m_sessions.count(ticket) != 0);
  m_sessions[ticket].nick = nick;
  account.tickets.push_back(ticket);
  while (account.tickets.size() > m_config.limits.ticketsPerUser) {
    m_sessions.erase(account.tickets.front());
    account.tickets.pop_front();
  }
  result.status = ChatStatus::kOk;
  result.ticket = std::move(ticket);
  return result;
}

bool CChatCore::TicketValid(const std::string& nick, const std::string& ticket) const {
  const auto it = m_sessions.find(ticket);
  return it != m_sessions.end() && it->second.nick == nick;
}

std::optional<std::string> CChatCore::NickOfTicket(const std::string& ticket) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_sessions.find(ticket);
  if (it == m_sessions.end()) return std::nullopt;
  return it->second.nick;
}

bool CChatCore::HasChannel(const std::string& channel) const {
  std::lock_guard lock(m_mutex);
  return m_channels.count(channel) != 0;
}

std::size_t CChatCore::StreamCount() const {
  std::lock_guard lock(m_mutex);
  return m_streamCount;
}

std::size_t CChatCore::StreamCount(const std::string& channel) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_channels.find(channel);
  return it == m_channels.end() ? 0 : it->second.streams.size();
}

bool CChatCore::InChannel(const Channel& channel, const std::string& nick) const {
  return std::any_of(channel.streams.begin(), channel.streams.end(),
                     [&](const auto& s) { return s->Nick() == nick; });
}

bool CChatCore::IsMember(const Channel& channel, const std::string& nick) const {
  if (InChannel(channel, nick)) return true;
  const auto left = channel.leftAt.find(nick);
  return left != channel.leftAt.end() && m_config.now() - left->second < m_config.limits.memberGrace;
}

void CChatCore::NoteLeft(Channel& channel, const std::string& nick) {
  const auto now = m_config.now();
  for (auto it = channel.leftAt.begin(); it != channel.leftAt.end();) {
    it = now - it->second >= m_config.limits.memberGrace ? channel.leftAt.erase(it) : std::next(it);
  }
  channel.leftAt[nick] = now;
}

CChatCore::StreamList CChatCore::StreamsOf(const Channel& channel, const std::string& nick) const {
  StreamList list;
  for (const auto& s : channel.streams) {
    if (s->Nick() == nick) list.push_back(s);
  }
  return list;
}

void CChatCore::Deliver(Channel& channel, const StreamList& to, const std::string& win) {
  const std::string koi = ToKoi(win);
  StreamList overflowed;
  for (const auto& s : to) {
    if (!s->Push(koi, m_config.limits.queueLimitBytes)) overflowed.push_back(s);
  }
  // A reader that cannot keep up loses its stream; nobody else waits for it.
  for (const auto& s : overflowed) {
    RemoveStream(channel, s,
                 ToKoi(StreamTail(NoticeFragment(Now(), Win("Поток закрыт: он читается слишком медленно.")))),
                 true);
  }
}

void CChatCore::DeliverAll(Channel& channel, const std::string& win) {
  const StreamList everyone = channel.streams;
  Deliver(channel, everyone, win);
}

void CChatCore::Notice(Channel& channel, const StreamList& to, const std::string& text) {
  Deliver(channel, to, NoticeFragment(Now(), text));
}

void CChatCore::RemoveStream(Channel& channel, const std::shared_ptr<CChatStream>& stream,
                             std::string tail, bool dropQueued) {
  const auto it = std::find(channel.streams.begin(), channel.streams.end(), stream);
  stream->Close(std::move(tail), dropQueued);
  if (it == channel.streams.end()) return;
  channel.streams.erase(it);
  --m_streamCount;
  if (!InChannel(channel, stream->Nick())) {
    NoteLeft(channel, stream->Nick());
    Notice(channel, channel.streams, stream->Nick() + Win(" покидает канал."));
  }
}

CChatCore::OpenResult CChatCore::OpenStream(const std::string& nick, const std::string& ticket,
                                            const std::string& channelName) {
  std::lock_guard lock(m_mutex);
  OpenResult result;
  if (m_stopped) {
    result.status = ChatStatus::kStopped;
    return result;
  }
  if (!TicketValid(nick, ticket)) return result;
  const auto it = m_channels.find(channelName);
  if (it == m_channels.end()) {
    result.status = ChatStatus::kNoChannel;
    return result;
  }
  if (m_streamCount >= m_config.limits.maxStreams) {
    result.status = ChatStatus::kTooManyStreams;
    return result;
  }
  std::size_t ofUser = 0;
  for (const auto& [name, channel] : m_channels) ofUser += StreamsOf(channel, nick).size();
  if (ofUser >= m_config.limits.maxStreamsPerUser) {
    result.status = ChatStatus::kTooManyUserStreams;
    return result;
  }
  Channel& channel = it->second;
  // The most recent messages that fit the budget, oldest first.
  std::vector<std::string> recent;
  std::size_t bytes = 0;
  for (auto r = channel.recent.rbegin(); r != channel.recent.rend(); ++r) {
    if (bytes + r->size() > m_config.limits.historyBytes) break;
    bytes += r->size();
    recent.push_back(*r);
  }
  std::reverse(recent.begin(), recent.end());
  result.head = ToKoi(StreamHead(nick, channelName, recent,
                                 NoticeFragment(Now(), Win("Вы на канале ") + channelName + ".")));
  if (!InChannel(channel, nick)) {
    channel.leftAt.erase(nick);
    Notice(channel, channel.streams, nick + Win(" входит на канал."));
  }
  result.stream = std::make_shared<CChatStream>(nick, ticket, channelName);
  channel.streams.push_back(result.stream);
  ++m_streamCount;
  result.status = ChatStatus::kOk;
  return result;
}

ChatStatus CChatCore::Post(const std::string& nick, const std::string& ticket,
                           const std::string& channelName, const std::string& reqnum,
                           const std::string& rawText) {
  std::lock_guard lock(m_mutex);
  if (!TicketValid(nick, ticket)) return ChatStatus::kBadTicket;
  const auto it = m_channels.find(channelName);
  if (it == m_channels.end()) return ChatStatus::kNoChannel;
  if (!IsMember(it->second, nick)) return ChatStatus::kNotMember;
  if (rawText.empty()) return ChatStatus::kEmpty;
  if (rawText.size() > m_config.limits.maxRemarkBytes) return ChatStatus::kTooLong;
  Session& session = m_sessions[ticket];
  if (!reqnum.empty() && session.seen.count(reqnum) != 0) return ChatStatus::kDuplicate;
  Account& account = m_accounts[nick];
  const auto now = m_config.now();
  while (!account.recentPosts.empty() && now - account.recentPosts.front() >= std::chrono::seconds(1)) {
    account.recentPosts.pop_front();
  }
  if (account.recentPosts.size() >= m_config.limits.remarksPerSecond) return ChatStatus::kTooFast;
  account.recentPosts.push_back(now);
  if (!reqnum.empty()) {
    session.seen.insert(reqnum);
    session.reqnums.push_back(reqnum);
    if (session.reqnums.size() > kRememberedReqnums) {
      session.seen.erase(session.reqnums.front());
      session.reqnums.pop_front();
    }
  }

  Channel& channel = it->second;
  const std::string text = FlattenControls(rawText);
  MessageFragmentArgs m;
  m.time = Now();
  m.nick = nick;
  if (text == "/me" || text.rfind("/me ", 0) == 0) {
    m.kind = MessageKind::kAction;
    m.text = text.size() > 4 ? text.substr(4) : std::string();
  } else if (text.rfind("/msg ", 0) == 0) {
    const std::string rest = text.substr(5);
    // The longest member's nick that the rest begins with: nicks may hold
    // spaces.
    std::string target;
    for (const auto& s : channel.streams) {
      const std::string& n = s->Nick();
      if (n.size() > target.size() && rest.rfind(n, 0) == 0 &&
          (rest.size() == n.size() || rest[n.size()] == ' ')) {
        target = n;
      }
    }
    if (target.empty()) {
      const std::string wanted = rest.substr(0, rest.find(' '));
      Notice(channel, StreamsOf(channel, nick), Win("Собеседника ") + wanted + Win(" нет на канале."));
      return ChatStatus::kNoSuchNick;
    }
    m.kind = MessageKind::kPrivate;
    m.text = rest.size() > target.size() ? rest.substr(target.size() + 1) : std::string();
    // Nothing to say, as with an empty public remark; a reader that looks
    // for the text's end one byte late would take the next message with it.
    if (m.text.empty()) return ChatStatus::kEmpty;
    const std::string toTarget = MessageFragment(m);
    m.to = target;
    const std::string toSender = MessageFragment(m);
    if (target != nick) Deliver(channel, StreamsOf(channel, target), toTarget);
    Deliver(channel, StreamsOf(channel, nick), toSender);
    return ChatStatus::kOk;
  } else {
    m.text = text;
  }
  const std::string fragment = MessageFragment(m);
  channel.recent.push_back(fragment);
  while (channel.recent.size() > m_config.limits.historyMessages) channel.recent.pop_front();
  DeliverAll(channel, fragment);
  return ChatStatus::kOk;
}

ChatStatus CChatCore::Leave(const std::string& nick, const std::string& ticket,
                            const std::string& channelName) {
  std::lock_guard lock(m_mutex);
  if (!TicketValid(nick, ticket)) return ChatStatus::kBadTicket;
  const auto it = m_channels.find(channelName);
  if (it == m_channels.end()) return ChatStatus::kNoChannel;
  Channel& channel = it->second;
  const StreamList mine = StreamsOf(channel, nick);
  for (const auto& s : mine) {
    if (s->Ticket() != ticket) continue;
    RemoveStream(channel, s,
                 ToKoi(StreamTail(NoticeFragment(Now(), Win("Вы покинули канал ") + channelName + "."))),
                 false);
  }
  return ChatStatus::kOk;
}

void CChatCore::StreamEnded(const std::shared_ptr<CChatStream>& stream) {
  std::lock_guard lock(m_mutex);
  const auto it = m_channels.find(stream->Channel());
  if (it != m_channels.end()) RemoveStream(it->second, stream, std::string(), true);
}

void CChatCore::CloseAll() {
  std::lock_guard lock(m_mutex);
  m_stopped = true;
  const std::string tail = ToKoi(StreamTail(NoticeFragment(Now(), Win("Сервер остановлен."))));
  for (auto& [name, channel] : m_channels) {
    for (const auto& s : channel.streams) s->Close(tail, false);
    m_streamCount -= channel.streams.size();
    channel.streams.clear();
  }
}
