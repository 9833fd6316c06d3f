// The figures that time the program's own work: the one timer, the two countdowns it drives,
// and how long a poll may read.
#pragma once

#include "app/poll_period.h"

#include <cstdint>

// A clock refresh every 21 ticks (1.05 s), the first at the 6th; it also restarts the repeat
// filter's count.
constexpr int32_t ClockCountdownStart = 5;
constexpr int32_t ClockPeriodReset = 20;
constexpr int ClockPeriodMs = (ClockPeriodReset + 1) * PollPeriodMs;
// A poll every 11 ticks (550 ms), the first at the 11th.
constexpr int32_t PollCountdownStart = 10;
constexpr int32_t PollPeriodReset = 10;
// A poll reads for at most this long. A receiver that never pauses would otherwise keep the
// window from answering; what is not read stays in the port's buffer for the next poll.
constexpr int PollBudgetMs = 100;
// A tick this long after the one before means the program was stopped (a stopped process, a hung
// session) while the receiver's lines waited in the port: three clock periods, far more than a
// busy machine ever delays a tick.
constexpr int StaleInputMs = 3 * ClockPeriodMs;
