// Sensor reception: timer pacing, receiver line assembly, reading decoding and display texts.
//
// The module-level state that the window's handlers share, and the plain functions that do the
// work without any window, so that they can be driven directly.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Shared state, one instance each, alive for the whole run.
// ---------------------------------------------------------------------------------------------

constexpr size_t LineCapacity = 100;   // a receiver line, CR LF included, is at most this long
constexpr size_t RecordCapacity = 128; // the record buffer: last line, date, clock, port name
constexpr size_t ScratchCapacity = 20; // fits the longest channel, temperature or humidity text

// 1 while a port is open and is to be polled. Only the port selection writes it.
extern uint8_t PortOpen;
// The port list entry that the user chose last, kept apart from RecordText, which other texts
// overwrite, so that a port whose device went away can be opened again by the same name.
constexpr size_t PortEntryCapacity = 32;
extern char PortEntry[PortEntryCapacity];
// True while the chosen port's device has gone away (unplugged, hung up): each poll then tries
// to open it again before reading.
extern bool PortLost;
// Ticks left until the next clock refresh and the next poll; 5 and 10 at start.
extern int32_t ClockCountdown;
extern int32_t PollCountdown;

// The last complete line as NUL-terminated text, then split at its commas; also a work area for
// the date, clock and reading-time texts and the chosen port name.
extern char RecordText[RecordCapacity];
// Length of the last line's text, before its commas were split: fields past it read as 0.
extern int32_t RecordLength;
// Formatting area for the reading texts.
extern char ScratchText[ScratchCapacity];

// Values of the last decoded sensor line.
extern int32_t ReadingChannel;
extern int32_t ReadingTemperature; // tenths of a degree Celsius
extern int32_t ReadingHumidity;    // percent
extern int32_t ReadingFlags;
// The repeat filter: temperature of the line decoded before, and how many decoded lines since
// the last clock refresh repeated the temperature of the line before them.
extern int32_t LastTemperature;
extern int32_t RepeatCount;

// ---------------------------------------------------------------------------------------------
// Pacing of the 50 ms timer.
// ---------------------------------------------------------------------------------------------

constexpr int32_t ClockPeriodReset = 20; // a refresh every 21 ticks (1.05 s)
constexpr int32_t PollPeriodReset = 10;  // a poll every 11 ticks (550 ms)

struct TickWork {
    bool poll;  // run the poll step first...
    bool clock; // ...then refresh the date and clock and restart the repeat count
};

// Counts one tick down on both counters and says what falls due. The poll countdown is held at
// -1 while no port is open, so it cannot run down to the limit of its type.
TickWork PaceTick(int32_t& clockCountdown, int32_t& pollCountdown, bool portOpen);

// "%02d/%02d/%02d": day, month (1-12), full year. "%02d:%02d:%02d": hour (0-23), minute, second.
void FormatDate(char* out, size_t size, int day, int month, int year);
void FormatClock(char* out, size_t size, int hour, int minute, int second);

// ---------------------------------------------------------------------------------------------
// Receiver line assembly.
// ---------------------------------------------------------------------------------------------

// Assembles receiver bytes into lines. A line ends at a line feed; a carriage return just before
// it is dropped. A line of LineCapacity bytes without a line feed is dropped, and so is
// everything up to and including the next line feed, so that a fragment is never taken for a
// line. Nothing is ever stored past the buffer.
struct LineFramer {
    char LineBuffer[LineCapacity]; // the line being received
    int32_t LineLength;            // bytes now stored; the next byte goes to this index
    bool Discarding;               // dropping the rest of an overlong line

    // Feeds one byte. When it ends a line, copies the line's text (up to a NUL inside it, if
    // any) with its terminating NUL into `text`, which holds `size` bytes, and returns the
    // text's length; otherwise returns -1.
    int32_t Feed(char byte, char* text, size_t size);
    // Forgets a partial line (the device it came from is gone).
    void Reset();
};

// The receiver's line assembly. A partial line is kept from one poll to the next.
extern LineFramer LineAssembly;

// A poll reads for at most this long. A receiver that never pauses would otherwise keep the
// window from answering; what is not read stays in the port's buffer for the next poll.
constexpr int PollBudgetMs = 100;

enum class PollEnd {
    Quiet,     // a read found no byte
    Failed,    // a read failed
    OutOfTime, // the poll's time ran out while bytes kept arriving
};

// The poll step's loop: reads one byte at a time with `readByte` (which returns SerialRead's
// results and stores the byte in its argument) and assembles the bytes with `framer`; each
// complete line's text goes into `record` and then `onLine(length)` is called.
template <typename ReadByte, typename OnLine>
PollEnd ReceiveLines(LineFramer& framer, char* record, size_t recordSize, ReadByte readByte,
                     OnLine onLine, std::chrono::steady_clock::duration budget)
{
    const auto deadline = std::chrono::steady_clock::now() + budget;
    for (;;) {
        char byte = 0;
        const int32_t result = readByte(&byte);
        if (result == -2)
            return PollEnd::Quiet;
        if (result < 1)
            return PollEnd::Failed;
        const int32_t length = framer.Feed(byte, record, recordSize);
        if (length >= 0)
            onLine(length);
        if (std::chrono::steady_clock::now() >= deadline)
            return PollEnd::OutOfTime;
    }
}

// Replaces every comma among the first 99 bytes of a record by a NUL.
void SplitRecord(char* record, size_t size);
// True when a record's first five bytes are "Canal" (case matters).
bool IsSensorLine(const char* record);

// ---------------------------------------------------------------------------------------------
// Reading decoding and display texts.
// ---------------------------------------------------------------------------------------------

constexpr size_t ChannelOffset = 6;
constexpr size_t TemperatureOffset = 16;
constexpr size_t HumidityOffset = 30;
constexpr size_t FlagsOffset = 42;

struct Reading {
    int32_t channel;
    int32_t temperature; // tenths of a degree Celsius
    int32_t humidity;    // percent
    int32_t flags;
};

// Parses a number as atoi does (leading white space, optional sign, decimal digits up to the
// first other byte; none gives 0), but saturating at the 32-bit limits instead of overflowing.
int32_t ParseNumber(const char* text);

// Decodes the four fields of a split record whose line text was `length` bytes long. A field
// whose offset lies at or past the end of the text reads as 0.
Reading DecodeReading(const char* record, size_t length);

// "Canal %d", the temperature as "%d.%d ºC" with its sign (-5 gives "-0.5 ºC"; º is U+00BA in
// UTF-8), and "%d%%". Each writes a NUL-terminated UTF-8 text into `out`.
void FormatChannel(char* out, size_t size, int32_t channel);
void FormatTemperature(char* out, size_t size, int32_t tenths);
void FormatHumidity(char* out, size_t size, int32_t humidity);

// Passes one decoded reading through the repeat filter: counts it as a repeat when its
// temperature equals `lastTemperature`, then says whether it is to be shown (flags bits 0 and 1
// set and more than two repeats), and finally makes its temperature the last one.
bool FilterReading(const Reading& reading, int32_t& lastTemperature, int32_t& repeatCount);
