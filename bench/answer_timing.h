// One answer timed as every answering benchmark times it: the wall clock
// around the engine's Answer (or the full scan's AnswerReference) alone,
// with the records it looked at.
#ifndef BESEDKA_BENCH_ANSWER_TIMING_H_
#define BESEDKA_BENCH_ANSWER_TIMING_H_

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "engine/knowledge_base.h"

struct TimedAnswer {
  std::string answer;
  double seconds = 0;
  double lookedAt = 0;
};

inline TimedAnswer TimeAnswer(CKnowledgeBase& kb, const std::string& remark, bool reference = false) {
  TimedAnswer timed;
  const auto start = std::chrono::steady_clock::now();
  timed.answer = reference ? kb.AnswerReference(remark) : kb.Answer(remark);
  const auto end = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(timed.answer);
  timed.seconds = std::chrono::duration<double>(end - start).count();
  timed.lookedAt = static_cast<double>(kb.RecordsLookedAt());
  return timed;
}

#endif  // BESEDKA_BENCH_ANSWER_TIMING_H_
