// Test doubles for the platform's injectable parts: a clock that only moves when a
// test moves it, and an event sink that records instead of reporting. Each installs
// itself process-wide for its lifetime.
//
// The manual clock's monotonic reading moves with Set and Advance, as time passing;
// Jump moves the wall clock alone, as an operator or a bad time source does.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/EventSink.h"

namespace zev::test {

class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start) : FNow(start) { SetCurrentClock(this); }
  ~ManualClock() override { SetCurrentClock(nullptr); }
  TimePoint Now() const override {
    std::lock_guard lock(FMutex);
    return FNow;
  }
  MonotonicTime Monotonic() const override {
    std::lock_guard lock(FMutex);
    return FNow.time_since_epoch() - FJumped;
  }
  void Set(TimePoint t) {
    std::lock_guard lock(FMutex);
    FNow = t;
  }
  template <class D>
  void Advance(D d) {
    std::lock_guard lock(FMutex);
    FNow += std::chrono::duration_cast<TimePoint::duration>(d);
  }
  // The wall clock moves by d (back when negative); the monotonic reading stays.
  template <class D>
  void Jump(D d) {
    std::lock_guard lock(FMutex);
    FNow += std::chrono::duration_cast<TimePoint::duration>(d);
    FJumped += std::chrono::duration_cast<MonotonicTime>(d);
  }

 private:
  mutable std::mutex FMutex;
  TimePoint FNow;
  MonotonicTime FJumped{0};  // the wall clock's jumps so far
};

struct RecordedEvent {
  std::string Source;
  EventType Type;
  int Category;
  uint32_t Id;
  std::string Text;
};

class RecordingEventSink final : public EventSink {
 public:
  RecordingEventSink() { SetCurrentEventSink(this); }
  ~RecordingEventSink() override { SetCurrentEventSink(nullptr); }
  void Report(const std::string& source, EventType type, int category, uint32_t id,
              const std::string& text) override {
    std::lock_guard lock(FMutex);
    FEvents.push_back({source, type, category, id, text});
  }
  std::vector<RecordedEvent> Events() const {
    std::lock_guard lock(FMutex);
    return FEvents;
  }

 private:
  mutable std::mutex FMutex;
  std::vector<RecordedEvent> FEvents;
};

}  // namespace zev::test
