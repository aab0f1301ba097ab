// The chat server's own logic, free of HTTP: accounts and tickets, channels
// with their members' streams, posting with its limits, private messages and
// actions. Names and texts are Windows-1251 here; what goes into a stream is
// already KOI8-R. Thread-safe: every public operation may be called from any
// thread (the HTTP layer calls them from its request threads).
//
// What it keeps is bounded whatever the requests carry. A remark leaves
// behind only its fragment among the channel's last historyMessages (at
// most about 6.3 KB each, so some 126 KB a channel), its request number as
// 4 bytes in its ticket's ring of 64, and a time in its user's window of
// remarksPerSecond; nothing else of a request is kept. A stream holds at
// most queueLimitBytes not yet written. A channel remembers, besides, the
// logins that left it within memberGrace and its recent posters' use of
// its budget, each no more than its accounts. Accounts are at most
// maxAccounts, each with ticketsPerUser tickets.
#ifndef BESEDKA_TOOLS_CHATD_CHAT_CORE_H_
#define BESEDKA_TOOLS_CHATD_CHAT_CORE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tools/chatd/channel_budget.h"

// The form in which a Windows-1251 text comes back after a trip through
// KOI8-R: characters KOI8-R lacks become spaces. Names are kept in this form
// so that the same login is the same user whichever code page a request
// carried it in.
std::string SharedForm(std::string_view win);

// A login: 1 to 30 bytes, no control characters, unchanged by SharedForm.
bool IsValidNick(std::string_view win);

// A channel name: 1 to 60 bytes, unchanged by SharedForm, no control
// characters, none of , " & < > ' and not holding "Error auth page" (the
// login page carries names where the client reads them raw).
bool IsValidChannelName(std::string_view win);

struct ChatLimits {
  std::size_t maxRemarkBytes = 1000;
  // Per user, in any one second. A bot's replies each wait for their own
  // delay, so several can go out within one second after a busy moment.
  std::size_t remarksPerSecond = 20;
  // Streams a user may open in any one minute. Each open may cause one
  // notice of joining the channel and one of leaving it, so this bounds
  // those notices too; a browser's reload or a client's reconnect opens
  // one.
  std::size_t joinsPerMinute = 20;
  std::size_t maxStreamsPerUser = 8;
  std::size_t maxStreams = 400;
  // Streams opened from one address (an IPv6 client's /64, see
  // address_key.h): room for a few people behind one NAT, each with a
  // window or two, while no address takes every place.
  std::size_t maxStreamsPerAddress = 20;
  std::size_t queueLimitBytes = 256 * 1024;  // per stream, not yet written
  // The bytes a second every channel sends each reader: remarks past it are
  // refused as too fast (see channel_budget.h).
  ChannelBudgetLimits channelBudget;
  std::size_t historyMessages = 20;          // recent messages a new stream shows
  std::size_t historyBytes = 12000;          // keeps the first piece well below 20 KB
  // Accounts made by first logins (without a users list). At the cap, the
  // account unused longest that has no stream open makes room, so a
  // newcomer always gets in.
  std::size_t maxAccounts = 10000;
  // New accounts one address (an IPv6 client's /64) may make in a minute: a
  // few people behind one address log in for the first time now and then,
  // never by the hundred.
  std::size_t accountsPerAddressPerMinute = 30;
  // An account with no stream open and no request for this long ends, with
  // its tickets: its name is free again.
  std::chrono::minutes accountIdle{15};
  std::size_t ticketsPerUser = 16;           // older tickets of a user lapse
  // A login whose last stream in a channel has ended may still post there
  // this long, so that a bot's delayed reply after it left is delivered.
  // Anyone else who has no stream open in the channel is refused.
  std::chrono::seconds memberGrace{60};
};

struct ChatCoreConfig {
  std::vector<std::string> channels;  // valid channel names, Windows-1251
  // login -> password (Windows-1251). Without it, the first login of a name
  // sets its password for the life of its account (see accountIdle).
  std::optional<std::map<std::string, std::string>> users;
  ChatLimits limits;
  // Clocks, replaceable by tests: the steady time for the rate limit and the
  // 10-character time field of messages (local time by default).
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<std::string()> timeField;
};

enum class ChatStatus {
  kOk,
  kBadReqnum,  // a request number that is not a short decimal: nothing posted
  kDuplicate,  // a reqnum this login has used already: nothing posted
  kAuthFailed,
  kBadTicket,
  kNoChannel,
  kEmpty,
  kTooLong,
  kTooFast,
  kNoSuchNick,
  kTooManyStreams,
  kTooManyUserStreams,
  kTooManyAddressStreams,
  kTooManyJoins,     // this login has opened its streams for the minute
  kTooManyAccounts,  // this address has made its new accounts for the minute
  kStopped,
  kNotMember,  // a remark from a login with no stream in the channel
};

// A short Russian description (Windows-1251) for answer pages and logs.
std::string StatusText(ChatStatus status);

// One member's open stream of a channel. The HTTP layer owns the connection
// and takes what the core queues; the core closes the stream on leave, on
// overflow and on shutdown.
class CChatStream {
 public:
  // capKey: the key of the client's address the caps count it under
  // (CapKeyOf); empty for a stream that no per-address cap counts.
  CChatStream(std::string nick, std::string ticket, std::string channel, std::string capKey = {});
  CChatStream(const CChatStream&) = delete;
  CChatStream& operator=(const CChatStream&) = delete;

  struct Batch {
    std::string data;  // KOI8-R bytes to write, possibly empty
    bool closed = false;
    std::string tail;  // when closed: the last piece of the page (KOI8-R)
  };
  // Waits up to timeout for queued bytes or the close, and takes them.
  Batch Wait(std::chrono::milliseconds timeout);

  const std::string& Nick() const { return m_nick; }
  const std::string& Ticket() const { return m_ticket; }
  const std::string& Channel() const { return m_channel; }
  const std::string& CapKey() const { return m_capKey; }

 private:
  friend class CChatCore;
  // False, queuing nothing, when the queue would pass limit bytes.
  bool Push(std::string_view koi, std::size_t limit);
  // The first close wins; tail is written after anything still queued,
  // unless dropQueued.
  void Close(std::string tail, bool dropQueued);

  const std::string m_nick, m_ticket, m_channel, m_capKey;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::string m_queued;  // Guarded by m_mutex.
  bool m_closed = false;  // Guarded by m_mutex.
  std::string m_tail;     // Guarded by m_mutex.
};

class CChatCore {
 public:
  explicit CChatCore(ChatCoreConfig config);
  CChatCore(const CChatCore&) = delete;
  CChatCore& operator=(const CChatCore&) = delete;

  struct LoginResult {
    ChatStatus status = ChatStatus::kAuthFailed;
    std::string ticket;
  };
  // address: the client's, as text, for the cap on new accounts, which
  // counts an IPv6 client by its /64 (CapKeyOf); empty (callers in the same
  // process) is never capped.
  LoginResult Login(const std::string& nick, const std::string& password, const std::string& address = {});

  struct OpenResult {
    ChatStatus status = ChatStatus::kBadTicket;
    std::shared_ptr<CChatStream> stream;
    std::string head;  // the stream's first piece, KOI8-R
  };
  // address as for Login: the client's, for the cap on streams from one
  // address (an IPv6 client's /64); empty is never capped.
  OpenResult OpenStream(const std::string& nick, const std::string& ticket,
                        const std::string& channel, const std::string& address = {});

  // Posts a remark: "/msg NICK text" privately, "/me text" as an action,
  // anything else as it is. reqnum is empty (then never a duplicate) or a
  // decimal of 1 to 10 digits up to 4294967295, as the client numbers its
  // remarks; anything else is refused.
  ChatStatus Post(const std::string& nick, const std::string& ticket, const std::string& channel,
                  const std::string& reqnum, const std::string& text);

  // Ends the streams this login opened in the channel.
  ChatStatus Leave(const std::string& nick, const std::string& ticket, const std::string& channel);

  // The HTTP layer reports that a stream's connection has ended (for any
  // reason); the member leaves the channel if it is still in it.
  void StreamEnded(const std::shared_ptr<CChatStream>& stream);

  // Closes every stream with a notice and refuses new ones from now on.
  void CloseAll();

  // The nick a valid ticket belongs to.
  std::optional<std::string> NickOfTicket(const std::string& ticket) const;
  bool HasChannel(const std::string& channel) const;
  const std::vector<std::string>& Channels() const { return m_config.channels; }
  std::size_t StreamCount() const;
  std::size_t StreamCount(const std::string& channel) const;

 private:
  struct Account {
    std::string password;
    std::deque<std::string> tickets;  // oldest first
    std::deque<std::chrono::steady_clock::time_point> recentPosts;
    std::deque<std::chrono::steady_clock::time_point> recentJoins;  // of the last minute
    std::chrono::steady_clock::time_point lastUsed;  // its last request, or its last stream's end
  };
  struct Session {
    std::string nick;
    // The latest request numbers of this ticket, a ring of at most
    // kRememberedReqnums (the oldest is overwritten).
    std::vector<std::uint32_t> reqnums;
    std::size_t nextReqnum = 0;
  };
  struct Channel {
    explicit Channel(const ChannelBudgetLimits& limits) : budget(limits) {}
    std::vector<std::shared_ptr<CChatStream>> streams;
    std::deque<std::string> recent;  // composed fragments, Windows-1251
    // Logins whose last stream here ended, with when; entries older than
    // memberGrace are dropped whenever another is added.
    std::map<std::string, std::chrono::steady_clock::time_point> leftAt;
    CChannelBudget budget;  // what remarks may still send its readers
  };
  using StreamList = std::vector<std::shared_ptr<CChatStream>>;

  bool TicketValid(const std::string& nick, const std::string& ticket) const;
  // Room for one more account made by a first login from the address whose
  // key is capKey: kOk, or why not (the address has made its share this
  // minute; nothing can go).
  ChatStatus MakeRoomForAccount(const std::string& capKey);
  void DropIdleAccounts(std::chrono::steady_clock::time_point now);
  void DropAccount(std::map<std::string, Account>::iterator it);
  std::unordered_set<std::string> NicksWithStreams() const;
  void Touch(const std::string& nick);  // the account is used now
  // The channel of a request made with the login's own ticket; else why not.
  ChatStatus FindChannel(const std::string& nick, const std::string& ticket, const std::string& name,
                         Channel** channel);
  static bool HasReqnum(const Session& session, std::uint32_t reqnum);
  static void NoteReqnum(Session& session, std::uint32_t reqnum);
  std::string NewTicket();
  bool InChannel(const Channel& channel, const std::string& nick) const;
  // In the channel, or left it less than memberGrace ago.
  bool IsMember(const Channel& channel, const std::string& nick) const;
  void NoteLeft(Channel& channel, const std::string& nick);
  // Queues win (converted to KOI8-R) on each stream; streams whose queue
  // overflows are closed and removed from their channel.
  void Deliver(Channel& channel, const StreamList& to, const std::string& win);
  void DeliverAll(Channel& channel, const std::string& win);
  void Notice(Channel& channel, const StreamList& to, const std::string& text);
  // A join or leave: to every reader, on the channel's budget.
  void NoticeToAll(Channel& channel, const std::string& text);
  void RemoveStream(Channel& channel, const std::shared_ptr<CChatStream>& stream,
                    std::string tail, bool dropQueued);
  StreamList StreamsOf(const Channel& channel, const std::string& nick) const;
  std::string Now() const;

  ChatCoreConfig m_config;
  mutable std::mutex m_mutex;
  std::map<std::string, Account> m_accounts;            // Guarded by m_mutex.
  // When each address (by its key) made its accounts of the last minute,
  // oldest first.
  std::unordered_map<std::string, std::deque<std::chrono::steady_clock::time_point>>
      m_accountsMadeFrom;                                 // Guarded by m_mutex.
  std::chrono::steady_clock::time_point m_lastSweep;    // Guarded by m_mutex.
  std::unordered_map<std::string, Session> m_sessions;  // by ticket. Guarded by m_mutex.
  std::map<std::string, Channel> m_channels;            // Guarded by m_mutex.
  std::size_t m_streamCount = 0;                        // Guarded by m_mutex.
  bool m_stopped = false;                               // Guarded by m_mutex.
  std::random_device m_random;                          // Guarded by m_mutex.
};

#endif  // BESEDKA_TOOLS_CHATD_CHAT_CORE_H_
