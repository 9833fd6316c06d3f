// The period of the window's one timer. The window starts the timer with it, and the
// reception's countdowns count its ticks; both include this header, so app/ needs no reception.
#pragma once

// Every tick counts both of the reception's countdowns down (reception/timing.h).
constexpr int PollPeriodMs = 50;
