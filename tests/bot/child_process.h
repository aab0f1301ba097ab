// A program run by a test, its stdout and stderr read by threads of their
// own into lines that the test waits for.
#ifndef BESEDKA_TESTS_BOT_CHILD_PROCESS_H_
#define BESEDKA_TESTS_BOT_CHILD_PROCESS_H_

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class CChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // What becomes of the program's stdout: its lines kept; only counted
  // (the last one kept), for long runs; or not read at all, so that the
  // program's writes stall once the pipe is full.
  enum class Out { kLines, kCount, kStalled };

  ~CChildProcess() {
    if (m_pid > 0 && !m_exited) {
      ::kill(m_pid, SIGKILL);
      Wait();
    }
    for (std::thread& t : m_readers)
      if (t.joinable()) t.join();
    if (m_stalledOut >= 0) ::close(m_stalledOut);
  }

  bool Start(const std::vector<std::string>& argv, Out outMode = Out::kLines) {
    int out[2], err[2];
    // Close-on-exec, so that no other child holds these pipes open.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
      ::close(out[0]);
      ::close(err[0]);
      m_pid = -1;
      return false;
    }
    m_out.countOnly = outMode == Out::kCount;
    if (outMode == Out::kStalled)
      m_stalledOut = out[0];
    else
      m_readers.emplace_back([this, fd = out[0]] { ReadLines(fd, m_out); });
    m_readers.emplace_back([this, fd = err[0]] { ReadLines(fd, m_err); });
    return true;
  }

  pid_t Pid() const { return m_pid; }

  // Lines read from stdout so far (kCount), and the last of them.
  std::size_t OutCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_out.count;
  }
  std::string LastOut() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_out.last;
  }

  void Signal(int signal) {
    if (m_pid > 0 && !m_exited) ::kill(m_pid, signal);
  }

  // Waits for the exit and returns the exit status, or -1 when the program
  // did not exit normally. A program still running after timeoutMs is
  // killed (status -1), so a hung program does not hang the test.
  int Wait(int timeoutMs = 20000) {
    if (!m_exited) {
      const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
      if (pidfd >= 0) {
        pollfd exited{pidfd, POLLIN, 0};
        if (::poll(&exited, 1, timeoutMs) == 0) ::kill(m_pid, SIGKILL);
        ::close(pidfd);
      }
      int status = 0;
      ::waitpid(m_pid, &status, 0);
      m_exited = true;
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      m_exitTime = Clock::now();
    }
    for (std::thread& t : m_readers)
      if (t.joinable()) t.join();
    return m_status;
  }
  Clock::time_point ExitTime() const { return m_exitTime; }

  // The first line of stdout (or stderr) holding part, once it has come;
  // empty after timeoutMs. *when (if given) is when it was read.
  std::string WaitOut(const std::string& part, int timeoutMs = 10000,
                      Clock::time_point* when = nullptr) {
    return WaitLine(m_out, part, timeoutMs, when);
  }
  std::string WaitErr(const std::string& part, int timeoutMs = 10000) {
    return WaitLine(m_err, part, timeoutMs, nullptr);
  }

  std::vector<std::string> OutLines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_out.lines;
  }
  std::string ErrText() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text;
    for (const std::string& line : m_err.lines) text += line + "\n";
    return text;
  }

 private:
  struct Stream {
    bool countOnly = false;
    std::size_t count = 0;                   // Guarded by m_mutex.
    std::string last;                        // Guarded by m_mutex.
    std::vector<std::string> lines;          // Guarded by m_mutex.
    std::vector<Clock::time_point> times;    // Guarded by m_mutex.
    bool ended = false;                      // Guarded by m_mutex.
  };

  void ReadLines(int fd, Stream& stream) {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t end;
      std::size_t start = 0;
      std::lock_guard<std::mutex> lock(m_mutex);
      while ((end = pending.find('\n', start)) != std::string::npos) {
        ++stream.count;
        stream.last = pending.substr(start, end - start);
        if (!stream.countOnly) {
          stream.lines.push_back(stream.last);
          stream.times.push_back(Clock::now());
        }
        start = end + 1;
      }
      pending.erase(0, start);
      m_cv.notify_all();
    }
    ::close(fd);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!pending.empty()) {
      stream.lines.push_back(pending);
      stream.times.push_back(Clock::now());
    }
    stream.ended = true;
    m_cv.notify_all();
  }

  std::string WaitLine(Stream& stream, const std::string& part, int timeoutMs,
                       Clock::time_point* when) {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::string found;
    m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (std::size_t i = 0; i < stream.lines.size(); ++i) {
        if (stream.lines[i].find(part) != std::string::npos) {
          found = stream.lines[i];
          if (when != nullptr) *when = stream.times[i];
          return true;
        }
      }
      return stream.ended;
    });
    return found;
  }

  int m_stalledOut = -1;  // the pipe's end that nobody reads
  pid_t m_pid = -1;
  bool m_exited = false;
  int m_status = -1;
  Clock::time_point m_exitTime;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  Stream m_out;
  Stream m_err;
  std::vector<std::thread> m_readers;
};

#endif  // BESEDKA_TESTS_BOT_CHILD_PROCESS_H_
