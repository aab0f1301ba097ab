/*
 * Keeps accounts, login tickets, channels and open streams in memory and passes messages between
 * them. Login gives a ticket, OpenStream uses it to attach a CChatStream to a channel, and Post
 * and Leave act on that channel. Text is Windows-1251 inside and becomes KOI8 on its way into a
 * stream. One mutex guards the core's tables: the calls from outside take it, and the helpers
 * expect it to be held. Each stream has a mutex of its own, taken inside the core's, and a reader
 * in Wait holds that one alone, so waiting for text does not hold up the core.
 */
#include "tools/chatd/chat_core.h"

#include <algorithm>
#include <ctime>

#include "engine/cp1251.h"
#include "engine/local_time.h"
#include "engine/text.h"
#include "server/koi8.h"
#include "tools/chatd/address_key.h"
#include "tools/chatd/pages.h"

namespace {

constexpr std::size_t kMaxNickBytes = 30;
constexpr std::size_t kMaxChannelBytes = 60;
// Enough for any retry of a remark; 256 bytes a ticket at most.
constexpr std::size_t kRememberedReqnums = 64;
constexpr std::size_t kMaxReqnumDigits = 10;

bool HasControl(std::string_view win) {
  return std::any_of(win.begin(), win.end(),
                     [](char c) { return IsControlByte(static_cast<unsigned char>(c)); });
}

std::string LocalTimeField() {
  const std::tm tm = SystemLocalTime();
  return TimeField(tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Control characters would let one remark span several lines of a page.
std::string FlattenControls(const std::string& text) { return ReplaceControlBytes(text, ' '); }

// The request number as the client writes it (%u); false for anything else.
bool ParseReqnum(const std::string& text, std::uint32_t* value) {
  // Ten digits cannot overflow 64 bits, so the range check below sees the true number: 4294967295
  // passes and 4294967296 does not.
  if (text.empty() || text.size() > kMaxReqnumDigits) return false;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > UINT32_MAX) return false;
  *value = static_cast<std::uint32_t>(n);
  return true;
}

}  // namespace

// Takes text to KOI8 and back, which shows what is left of it after the conversion readers get.
// The name checks below ask for text that this leaves unchanged, so two different valid nicks
// cannot become the same one in KOI8.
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
    case ChatStatus::kBadReqnum: return Win("Неверный номер сообщения.");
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
    case ChatStatus::kTooManyAddressStreams: return Win("Слишком много окон с вашего адреса.");
    case ChatStatus::kTooManyJoins: return Win("Слишком часто входите на канал: подождите минуту.");
    case ChatStatus::kTooManyAccounts: return Win("Слишком много новых логинов с вашего адреса: попробуйте через минуту.");
    case ChatStatus::kStopped: return Win("Сервер останавливается.");
    case ChatStatus::kNotMember: return Win("Вы не на этом канале.");
  }
  // Reached only by a value that is none of the cases above.
  return {};
}

CChatStream::CChatStream(std::string nick, std::string ticket, std::string channel, std::string capKey)
    : m_nick(std::move(nick)), m_ticket(std::move(ticket)), m_channel(std::move(channel)),
      m_capKey(std::move(capKey)) {}

// Waits for text or the close, for timeout at most, and takes the whole queue, so that the caller
// can write it out with the lock released. A timeout gives an empty batch with closed false. A
// stream closed without dropping its queue can give both the waiting text and the tail in one
// batch.
CChatStream::Batch CChatStream::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  m_cv.wait_for(lock, timeout, [this] { return m_closed || !m_queued.empty(); });
  Batch batch;
  batch.data.swap(m_queued);
  batch.closed = m_closed;
  // Copied, not moved: a further Wait on a closed stream returns at once with the same tail.
  if (m_closed) batch.tail = m_tail;
  return batch;
}

// False only when the text would take the queue past limit. Nothing of it is queued then, so a
// reader does not get half a fragment: with a limit of 100 and 80 bytes waiting, 30 more are
// refused whole. A closed stream answers true, since Deliver takes false as a reader to be
// removed.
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
    // The first close decides the tail; a later one, as when StreamEnded follows Leave, changes
    // nothing.
    if (m_closed) return;
    m_closed = true;
    if (dropQueued) m_queued.clear();
    m_tail = std::move(tail);
  }
  m_cv.notify_one();
}

// The channels are made here and stay for the life of the core, so the Channel pointers that
// FindChannel gives out remain good.
CChatCore::CChatCore(ChatCoreConfig config) : m_config(std::move(config)) {
  if (!m_config.now) m_config.now = [] { return std::chrono::steady_clock::now(); };
  if (!m_config.timeField) m_config.timeField = LocalTimeField;
  for (const auto& name : m_config.channels) m_channels.emplace(name, Channel{m_config.limits.channelBudget});
}

std::string CChatCore::Now() const { return m_config.timeField(); }

std::string CChatCore::NewTicket() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string ticket;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = m_random();
    // Eight hex digits from each word, lowest four bits first: 0x12345678 gives "87654321". Four
    // words make 32 characters.
    for (int j = 0; j < 8; ++j, word >>= 4) ticket += kHex[word & 15];
  }
  return ticket;
}

// With a configured user list the password must match it, and the account entry is made at the
// first login without the limits on new accounts. Without a list, the first login under a free
// nick creates the account with the password given, and later logins must repeat it. Either way
// the new ticket joins the account's earlier ones.
CChatCore::LoginResult CChatCore::Login(const std::string& nick, const std::string& password,
                                        const std::string& address) {
  std::lock_guard lock(m_mutex);
  LoginResult result;
  if (!IsValidNick(nick)) return result;
  auto it = m_accounts.find(nick);
  if (m_config.users) {
    const auto user = m_config.users->find(nick);
    if (user == m_config.users->end() || user->second != password) return result;
    if (it == m_accounts.end()) it = m_accounts.emplace(nick, Account{password, {}, {}, {}, {}}).first;
  } else {
    // An account that has ended by being idle is gone even before a sweep.
    if (it != m_accounts.end() && m_config.now() - it->second.lastUsed >= m_config.limits.accountIdle &&
        NicksWithStreams().count(nick) == 0) {
      // This erases the entry, so the iterator is reset below and the nick is treated as a new
      // one, with whatever password came this time.
      DropAccount(it);
      it = m_accounts.end();
    }
    if (it == m_accounts.end()) {
      result.status = MakeRoomForAccount(CapKeyOf(address));
      if (result.status != ChatStatus::kOk) return result;
      it = m_accounts.emplace(nick, Account{password, {}, {}, {}, {}}).first;
    } else if (it->second.password != password) {
      return result;
    }
  }
  Account& account = it->second;
  account.lastUsed = m_config.now();
  std::string ticket;
  do {
    ticket = NewTicket();
  } while (m_sessions.count(ticket) != 0);
  m_sessions[ticket].nick = nick;
  account.tickets.push_back(ticket);
  // The oldest tickets go first: with a limit of 4, the fifth login ends the first ticket, and
  // requests that still use it get kBadTicket.
  while (account.tickets.size() > m_config.limits.ticketsPerUser) {
    m_sessions.erase(account.tickets.front());
    account.tickets.pop_front();
  }
  result.status = ChatStatus::kOk;
  result.ticket = std::move(ticket);
  return result;
}

// Checks whether one more account may be made and finds a place for it. Idle accounts are swept at
// most once a second, or at once when the table is full. The address limit is checked before an
// account is pushed out, so a client refused by it costs nobody else an account. An empty capKey
// is not held to that limit.
ChatStatus CChatCore::MakeRoomForAccount(const std::string& capKey) {
  const auto now = m_config.now();
  if (now - m_lastSweep >= std::chrono::seconds(1) || m_accounts.size() >= m_config.limits.maxAccounts) {
    DropIdleAccounts(now);
  }
  if (!capKey.empty()) {
    auto& made = m_accountsMadeFrom[capKey];
    while (!made.empty() && now - made.front() >= std::chrono::minutes(1)) made.pop_front();
    if (made.size() >= m_config.limits.accountsPerAddressPerMinute) return ChatStatus::kTooManyAccounts;
  }
  if (m_accounts.size() >= m_config.limits.maxAccounts) {
    // The table is full of accounts in use or lately used: the one unused
    // longest without a stream goes, so that the table never shuts anyone
    // out for good.
    const auto busy = NicksWithStreams();
    auto oldest = m_accounts.end();
    for (auto a = m_accounts.begin(); a != m_accounts.end(); ++a) {
      if (busy.count(a->first) == 0 && (oldest == m_accounts.end() || a->second.lastUsed < oldest->second.lastUsed)) {
        oldest = a;
      }
    }
    // Here each account has an open stream, so there is none to drop.
    if (oldest == m_accounts.end()) return ChatStatus::kTooManyStreams;
    DropAccount(oldest);
  }
  // Noted only once the account is certain, so refused tries do not use up the address's share.
  if (!capKey.empty()) m_accountsMadeFrom[capKey].push_back(now);
  return ChatStatus::kOk;
}

void CChatCore::DropIdleAccounts(std::chrono::steady_clock::time_point now) {
  m_lastSweep = now;
  const auto busy = NicksWithStreams();
  for (auto a = m_accounts.begin(); a != m_accounts.end();) {
    // Taken first, because DropAccount erases the entry a points at.
    const auto next = std::next(a);
    if (now - a->second.lastUsed >= m_config.limits.accountIdle && busy.count(a->first) == 0) DropAccount(a);
    a = next;
  }
  // An address is forgotten once its newest account is a minute old, as none of its entries count
  // towards the limit any more.
  for (auto f = m_accountsMadeFrom.begin(); f != m_accountsMadeFrom.end();) {
    f = f->second.empty() || now - f->second.back() >= std::chrono::minutes(1) ? m_accountsMadeFrom.erase(f)
                                                                                 : std::next(f);
  }
}

// Tickets end together with their account. OpenStream and Post look the nick up with at() after
// the ticket has been accepted, which would throw if a ticket outlived its account.
void CChatCore::DropAccount(std::map<std::string, Account>::iterator it) {
  for (const std::string& ticket : it->second.tickets) m_sessions.erase(ticket);
  m_accounts.erase(it);
}

std::unordered_set<std::string> CChatCore::NicksWithStreams() const {
  std::unordered_set<std::string> nicks;
  for (const auto& [name, channel] : m_channels) {
    for (const auto& s : channel.streams) nicks.insert(s->Nick());
  }
  return nicks;
}

void CChatCore::Touch(const std::string& nick) {
  const auto it = m_accounts.find(nick);
  if (it != m_accounts.end()) it->second.lastUsed = m_config.now();
}

bool CChatCore::TicketValid(const std::string& nick, const std::string& ticket) const {
  const auto it = m_sessions.find(ticket);
  return it != m_sessions.end() && it->second.nick == nick;
}

// The first step of OpenStream, Post and Leave. Touch comes after the ticket check, so a request
// with a bad ticket does not keep an account from going idle, while one for an unknown channel
// still counts as use. The channel pointer is set only with kOk.
ChatStatus CChatCore::FindChannel(const std::string& nick, const std::string& ticket, const std::string& name,
                                  Channel** channel) {
  if (!TicketValid(nick, ticket)) return ChatStatus::kBadTicket;
  Touch(nick);
  const auto it = m_channels.find(name);
  if (it == m_channels.end()) return ChatStatus::kNoChannel;
  *channel = &it->second;
  return ChatStatus::kOk;
}

bool CChatCore::HasReqnum(const Session& session, std::uint32_t reqnum) {
  return std::find(session.reqnums.begin(), session.reqnums.end(), reqnum) != session.reqnums.end();
}

// Numbers are appended until 64 are held; from then on each new one overwrites the oldest. With
// nextReqnum at 0 the 65th number replaces the first and moves the index to 1; after 63 it returns
// to 0.
void CChatCore::NoteReqnum(Session& session, std::uint32_t reqnum) {
  std::vector<std::uint32_t>& ring = session.reqnums;
  if (ring.size() < kRememberedReqnums) {
    ring.push_back(reqnum);
  } else {
    ring[session.nextReqnum] = reqnum;
    session.nextReqnum = (session.nextReqnum + 1) % kRememberedReqnums;
  }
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

// A nick whose last stream has ended stays a member for memberGrace, so a remark sent between two
// streams is still taken.
bool CChatCore::IsMember(const Channel& channel, const std::string& nick) const {
  if (InChannel(channel, nick)) return true;
  const auto left = channel.leftAt.find(nick);
  return left != channel.leftAt.end() && m_config.now() - left->second < m_config.limits.memberGrace;
}

// Also clears entries whose grace is over, so that leftAt does not grow with everyone who was ever
// here.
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

// Queues the text for each stream in the list, then removes those that had no room. Removal waits
// for the end of the first loop because RemoveStream may send a leaving notice, which comes back
// here through NoticeToAll; this way the message is queued before the notice. The inner call may
// remove a stream still listed in overflowed, which RemoveStream allows for. Each removal shortens
// channel.streams, so the nesting ends.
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

void CChatCore::NoticeToAll(Channel& channel, const std::string& text) {
  const std::string fragment = NoticeFragment(Now(), text);
  // Charged once at the fragment's size, not once per reader, since the budget is the rate that
  // each reader gets.
  channel.budget.Charge(fragment.size(), m_config.now());
  DeliverAll(channel, fragment);
}

// Closes the stream and takes it off the channel. It is erased before the nick is looked for and
// the notice sent, so the notice goes to the others only, and only when the nick's last stream has
// gone. The argument must not refer to an element of channel.streams, as it is still used after
// the erase.
void CChatCore::RemoveStream(Channel& channel, const std::shared_ptr<CChatStream>& stream,
                             std::string tail, bool dropQueued) {
  const auto it = std::find(channel.streams.begin(), channel.streams.end(), stream);
  stream->Close(std::move(tail), dropQueued);
  // Removed earlier, and m_streamCount was lowered then; it must not be lowered twice.
  if (it == channel.streams.end()) return;
  channel.streams.erase(it);
  --m_streamCount;
  if (!InChannel(channel, stream->Nick())) {
    NoteLeft(channel, stream->Nick());
    NoticeToAll(channel, stream->Nick() + Win(" покидает канал."));
  }
}

// Checks the limits, then builds the head and attaches the stream under one lock, so no message
// can fall between the history in the head and the stream's queue, or come in both.
CChatCore::OpenResult CChatCore::OpenStream(const std::string& nick, const std::string& ticket,
                                            const std::string& channelName, const std::string& address) {
  std::lock_guard lock(m_mutex);
  OpenResult result;
  if (m_stopped) {
    result.status = ChatStatus::kStopped;
    return result;
  }
  Channel* found = nullptr;
  result.status = FindChannel(nick, ticket, channelName, &found);
  if (result.status != ChatStatus::kOk) return result;
  if (m_streamCount >= m_config.limits.maxStreams) {
    result.status = ChatStatus::kTooManyStreams;
    return result;
  }
  const std::string capKey = CapKeyOf(address);
  std::size_t ofUser = 0, fromAddress = 0;
  for (const auto& [name, channel] : m_channels) {
    for (const auto& s : channel.streams) {
      ofUser += s->Nick() == nick;
      // With no key the per-address limit does not apply.
      fromAddress += !capKey.empty() && s->CapKey() == capKey;
    }
  }
  if (ofUser >= m_config.limits.maxStreamsPerUser) {
    result.status = ChatStatus::kTooManyUserStreams;
    return result;
  }
  if (fromAddress >= m_config.limits.maxStreamsPerAddress) {
    result.status = ChatStatus::kTooManyAddressStreams;
    return result;
  }
  auto& joins = m_accounts.at(nick).recentJoins;
  const auto now = m_config.now();
  while (!joins.empty() && now - joins.front() >= std::chrono::minutes(1)) joins.pop_front();
  // A refused open is not noted as a join, so trying again too early does not lengthen the wait.
  if (joins.size() >= m_config.limits.joinsPerMinute) {
    result.status = ChatStatus::kTooManyJoins;
    return result;
  }
  joins.push_back(now);
  Channel& channel = *found;
  // The most recent messages that fit the budget, oldest first.
  std::vector<std::string> recent;
  std::size_t bytes = 0;
  for (auto r = channel.recent.rbegin(); r != channel.recent.rend(); ++r) {
    // Stops at the first message that does not fit instead of trying older, shorter ones, so the
    // history has no holes. With historyBytes at 1000 and messages of 400, 500 and 200 bytes,
    // newest first, two are taken, as the third would make 1100.
    if (bytes + r->size() > m_config.limits.historyBytes) break;
    bytes += r->size();
    recent.push_back(*r);
  }
  std::reverse(recent.begin(), recent.end());
  result.head = ToKoi(StreamHead(nick, channelName, recent,
                                 NoticeFragment(Now(), Win("Вы на канале ") + channelName + ".")));
  // Sent before the stream is attached, so the newcomer does not read of its own arrival. A
  // further window of a nick already present brings no notice.
  if (!InChannel(channel, nick)) {
    channel.leftAt.erase(nick);
    NoticeToAll(channel, nick + Win(" входит на канал."));
  }
  result.stream = std::make_shared<CChatStream>(nick, ticket, channelName, capKey);
  channel.streams.push_back(result.stream);
  ++m_streamCount;
  result.status = ChatStatus::kOk;
  return result;
}

// Takes a remark through its checks and then handles it as an action, a private message or public
// text. Its number is remembered only once the remark is accepted, so one refused as too fast can
// be sent again under the same number, while a repeat of an accepted one gets kDuplicate.
ChatStatus CChatCore::Post(const std::string& nick, const std::string& ticket,
                           const std::string& channelName, const std::string& reqnumText,
                           const std::string& rawText) {
  std::lock_guard lock(m_mutex);
  Channel* found = nullptr;
  if (const ChatStatus status = FindChannel(nick, ticket, channelName, &found); status != ChatStatus::kOk) {
    return status;
  }
  Channel& channel = *found;
  if (!IsMember(channel, nick)) return ChatStatus::kNotMember;
  std::uint32_t reqnum = 0;
  const bool numbered = !reqnumText.empty();
  if (numbered && !ParseReqnum(reqnumText, &reqnum)) return ChatStatus::kBadReqnum;
  if (rawText.empty()) return ChatStatus::kEmpty;
  if (rawText.size() > m_config.limits.maxRemarkBytes) return ChatStatus::kTooLong;
  // FindChannel has just found this ticket, so operator[] adds no entry.
  Session& session = m_sessions[ticket];
  if (numbered && HasReqnum(session, reqnum)) return ChatStatus::kDuplicate;
  Account& account = m_accounts.at(nick);
  const auto now = m_config.now();
  while (!account.recentPosts.empty() && now - account.recentPosts.front() >= std::chrono::seconds(1)) {
    account.recentPosts.pop_front();
  }
  if (account.recentPosts.size() >= m_config.limits.remarksPerSecond) return ChatStatus::kTooFast;
  // Noted before the channel's budget is asked, so a remark refused there still counts towards
  // remarksPerSecond.
  account.recentPosts.push_back(now);

  // Done before the commands are looked for, so a control character after "/msg" serves as its
  // space.
  const std::string text = FlattenControls(rawText);
  MessageFragmentArgs m;
  m.time = Now();
  m.nick = nick;
  if (text == "/me" || text.rfind("/me ", 0) == 0) {
    m.kind = MessageKind::kAction;
    // "/me waves" leaves "waves"; "/me", with or without one space after it, is an action with no
    // text.
    m.text = text.size() > 4 ? text.substr(4) : std::string();
  } else if (text.rfind("/msg ", 0) == 0) {
    const std::string rest = text.substr(5);
    // The longest member's nick that the rest begins with: nicks may hold
    // spaces.
    std::string target;
    for (const auto& s : channel.streams) {
      const std::string& n = s->Nick();
      // The nick must be followed by a space or the end. With Ann and Ann Lee present, "Ann Lee
      // hi" picks Ann Lee, and "Annabel hi" picks neither.
      if (n.size() > target.size() && rest.rfind(n, 0) == 0 &&
          (rest.size() == n.size() || rest[n.size()] == ' ')) {
        target = n;
      }
    }
    if (target.empty()) {
      // The first word stands for the nick, since without a match nothing tells where a nick with
      // spaces would end.
      const std::string wanted = rest.substr(0, rest.find(' '));
      Notice(channel, StreamsOf(channel, nick), Win("Собеседника ") + wanted + Win(" нет на канале."));
      return ChatStatus::kNoSuchNick;
    }
    m.kind = MessageKind::kPrivate;
    m.text = rest.size() > target.size() ? rest.substr(target.size() + 1) : std::string();
    // Nothing to say, as with an empty public remark; a reader that looks
    // for the text's end one byte late would take the next message with it.
    if (m.text.empty()) return ChatStatus::kEmpty;
    // Built before m.to is set, so only the sender's copy is given the recipient.
    const std::string toTarget = MessageFragment(m);
    m.to = target;
    const std::string toSender = MessageFragment(m);
    // One charge covers both copies, at the size of the sender's.
    if (!channel.budget.TakeRemark(nick, toSender.size(), now)) return ChatStatus::kTooFast;
    if (numbered) NoteReqnum(session, reqnum);
    // A message to oneself goes out once, as the sender's copy.
    if (target != nick) Deliver(channel, StreamsOf(channel, target), toTarget);
    Deliver(channel, StreamsOf(channel, nick), toSender);
    return ChatStatus::kOk;
  } else {
    m.text = text;
  }
  const std::string fragment = MessageFragment(m);
  if (!channel.budget.TakeRemark(nick, fragment.size(), now)) return ChatStatus::kTooFast;
  if (numbered) NoteReqnum(session, reqnum);
  // Public remarks and actions alone get here, so the history given to newcomers holds no private
  // messages and no notices.
  channel.recent.push_back(fragment);
  while (channel.recent.size() > m_config.limits.historyMessages) channel.recent.pop_front();
  DeliverAll(channel, fragment);
  return ChatStatus::kOk;
}

ChatStatus CChatCore::Leave(const std::string& nick, const std::string& ticket,
                            const std::string& channelName) {
  std::lock_guard lock(m_mutex);
  Channel* found = nullptr;
  if (const ChatStatus status = FindChannel(nick, ticket, channelName, &found); status != ChatStatus::kOk) {
    return status;
  }
  Channel& channel = *found;
  // A copy, because RemoveStream erases from channel.streams during the loop.
  const StreamList mine = StreamsOf(channel, nick);
  for (const auto& s : mine) {
    // Windows that the same nick opened with another ticket stay, and while one does, no leaving
    // notice is sent.
    if (s->Ticket() != ticket) continue;
    // The queue is kept, so the reader still gets what was said before it left.
    RemoveStream(channel, s,
                 ToKoi(StreamTail(NoticeFragment(Now(), Win("Вы покинули канал ") + channelName + "."))),
                 false);
  }
  return ChatStatus::kOk;
}

// Touch starts the idle time afresh: an open stream protects its account without moving lastUsed,
// so after a long quiet stream the account could otherwise count as idle at once. For a stream
// already removed by Leave, Deliver or CloseAll, the Touch is all that this changes.
void CChatCore::StreamEnded(const std::shared_ptr<CChatStream>& stream) {
  std::lock_guard lock(m_mutex);
  Touch(stream->Nick());
  const auto it = m_channels.find(stream->Channel());
  if (it != m_channels.end()) RemoveStream(it->second, stream, std::string(), true);
}

// The flag is set under the same lock, so OpenStream can add no stream after the lists are
// cleared. Streams are closed directly and not through RemoveStream, so no leaving notices go out;
// a reader that still holds its stream gets the queued text and the tail.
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
