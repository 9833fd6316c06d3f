// Sensor reception: timer pacing, receiver line assembly, reading decoding and display texts.
//
// Where things are:
//   reception.h, globals.cpp          this interface and the shared state
//   timing.h, pacing.cpp              the timer's countdowns; the date and clock texts
//   receiver_format.h, sensor_line.h  the receiver's line rules; the one writer of sensor lines
//   line_framer.cpp                   bytes into lines
//   record_fields.cpp                 a line split at its commas; telling a sensor line
//   reading.cpp                       decoding, the display texts, the repeat filter
//   take_line.cpp, port_poll.cpp      one line's work; the poll's loop over the port
//   poll_timer.cpp, show_reading.cpp  the window's timer handler and reading display
//
// The module-level state that the window's handlers share, and the plain functions that do the
// work without any window, so that they can be driven directly.
//
// The road of a byte: PollLines (once per poll) -> ReceiveLines (reads the port byte by byte,
// LineAssembly frames the bytes into RecordText) -> TakeLine (per line: split, "Canal" test,
// decode, the four texts, the repeat filter) -> a LineDisplay, which the window's handlers only
// move into its controls.
#pragma once

#include "reception/receiver_format.h"
#include "reception/timing.h"
#include "serial/serial.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

// ---------------------------------------------------------------------------------------------
// Shared state, one instance each, alive for the whole run.
// ---------------------------------------------------------------------------------------------

constexpr size_t LineCapacity = LineLimit; // the line being received, its end included
constexpr size_t RecordCapacity = 128;     // the record buffer: last line, date, clock, port name
constexpr size_t ScratchCapacity = 20;     // fits the longest channel, temperature, humidity or
                                           // reading-time text

// 1 while a port is open and is to be polled. Only the port selection writes it. What became of
// the chosen port since (open, gone, refused by the last pick) is ChosenPortState's
// (serial/chosen_port.h).
extern uint8_t PortOpen;
// Ticks left until the next clock refresh and the next poll (timing.h gives their start values).
extern int32_t ClockCountdown;
extern int32_t PollCountdown;

// The last complete line as NUL-terminated text, then split at its commas; also a work area for
// the date, clock and reading-time texts and the chosen port name.
extern char RecordText[RecordCapacity];
// The cell that receives each byte read from the port.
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

// Puts every global above back to its start value, as the program starts: no port to poll, both
// countdowns at their start, no partial line, empty texts, no reading, an empty repeat filter.
// For what runs the reception many times in one process (tests, the fuzz target, benchmarks); a
// newly chosen port does not call it, as a partial line carries over to it.
void ResetReception();

// ---------------------------------------------------------------------------------------------
// Pacing of the 50 ms timer.
// ---------------------------------------------------------------------------------------------

struct TickWork {
    bool poll;  // run the poll step first...
    bool clock; // ...then refresh the date and clock and restart the repeat count
};

// Counts one tick down on both counters and says what falls due. The poll countdown is held at
// -1 while no port is open, so it cannot run down to the limit of its type.
TickWork PaceTick(int32_t& clockCountdown, int32_t& pollCountdown, bool portOpen);

// Notes `now` as the time of a timer tick in `lastTick` and says whether the tick before came
// StaleInputMs or longer before it. The first tick (no time noted yet) never comes late.
bool TickCameLate(std::chrono::steady_clock::time_point now,
                  std::chrono::steady_clock::time_point& lastTick);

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

// Replaces every comma among the first FieldsLimit bytes of a record by a NUL.
void SplitRecord(char* record, size_t size);
// True when a record begins with SensorPrefix.
bool IsSensorLine(const char* record);

// ---------------------------------------------------------------------------------------------
// Reading decoding and display texts.
// ---------------------------------------------------------------------------------------------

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
// temperature equals `lastTemperature`, then says whether it is to be shown (the ValidFlags bits
// set and at least RepeatsNeeded repeats), and finally makes its temperature the last one.
bool FilterReading(const Reading& reading, int32_t& lastTemperature, int32_t& repeatCount);

// ---------------------------------------------------------------------------------------------
// One line, from the line assembly to what the window shows.
// ---------------------------------------------------------------------------------------------

struct TimeOfDay {
    int hour; // 0-23, local time
    int minute;
    int second;
};
// Where TakeLine takes the time of a reading from: the window's local clock, or a fixed one.
using TimeSource = TimeOfDay (*)();

// What one received line puts in the window.
struct LineDisplay {
    char rawText[RecordCapacity]; // the line as received, for the raw line field
    bool sensorLine;              // it begins with "Canal": the reading below was decoded
    Reading reading;
    // The reading's channel, temperature, humidity and time-of-reading texts, UTF-8.
    char channelText[ScratchCapacity];
    char temperatureText[ScratchCapacity];
    char humidityText[ScratchCapacity];
    char timeText[ScratchCapacity];
    bool shown; // the repeat filter lets the four texts through to the window
};

// The per-line work of a poll, for the line whose text (`length` bytes) the line assembly has
// just put into RecordText: keeps a copy of the text, splits RecordText at its commas and, for
// a sensor line, decodes it into the Reading globals, composes the four texts (the time from
// `now`, formatted into RecordText, whose line has then been read) and passes the repeat filter
// (LastTemperature, RepeatCount).
LineDisplay TakeLine(int32_t length, TimeSource now);

enum class PollEnd {
    Quiet,     // a read found no byte
    Failed,    // a read failed
    OutOfTime, // the poll's time ran out while bytes kept arriving
};

// What a poll found out about the chosen port, for the port status field.
enum class PortChange {
    None,  // as it was before the poll
    Gone,  // its device went away: the field is to say NoPortText
    Back,  // it was opened again by itself, or taken up again once another program left its
           // line: the field is to show the port's open text again
    InUse, // another program has its line open, and nothing is read: the field is to say
           // InUsePortText
};

struct PollResult {
    PollEnd end;
    uint64_t bytes; // bytes read
    uint64_t lines; // complete lines handed on
    PortChange port;
};

// The port status field's texts: the one for a port that is not open, and what follows the
// port's name while it is open (the window passes it through the toolkit's translation lookup).
constexpr char NoPortText[] = "No port";
constexpr char InUsePortText[] = "Puerto en uso";
constexpr char OpenPortSuffix[] = " :9600,8,N,1";

// The port status field's text after a poll whose PortChange is `change`, as NUL-terminated
// UTF-8 in `out`: NoPortText when the port went away, InUsePortText while another program has
// its line, `entry` (the chosen port list entry)
// followed by `suffix` (OpenPortSuffix as the window shows it) when it is back, and empty when
// nothing changed.
void PortStatusText(char* out, size_t size, PortChange change, const char* entry,
                    const char* suffix);

// The poll step's loop: reads one byte at a time with `readByte` (which returns SerialRead's
// results, SerialTransferred and SerialNoByte telling apart a byte and a quiet line, anything
// else a failure, and stores the byte in its argument), assembles the bytes with LineAssembly into
// RecordText and hands each complete line, as TakeLine makes it, to `show`. Reads on until a
// read finds no byte or fails, or `budget` has passed.
template <typename ReadByte, typename Show>
PollResult ReceiveLines(ReadByte readByte, Show show, TimeSource now,
                        std::chrono::steady_clock::duration budget)
{
    const auto deadline = std::chrono::steady_clock::now() + budget;
    PollResult result{PollEnd::Quiet, 0, 0, PortChange::None};
    for (;;) {
        char byte = 0;
        const int32_t read = readByte(&byte);
        if (read == SerialNoByte)
            return result;
        if (read != SerialTransferred) {
            result.end = PollEnd::Failed;
            return result;
        }
        ++result.bytes;
        const int32_t length = LineAssembly.Feed(byte, RecordText, sizeof RecordText);
        if (length >= 0) {
            ++result.lines;
            show(TakeLine(length, now));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            result.end = PollEnd::OutOfTime;
            return result;
        }
    }
}

// The time of the last timer tick, for TickCameLate.
extern std::chrono::steady_clock::time_point LastTickTime;

// Call on every timer tick, before its poll: after a tick that came late (TickCameLate), drops
// what waited in the port and the partial line, which are no readings of now, and returns true.
bool DropStaleInput(std::chrono::steady_clock::time_point now);

// One poll of the open port, as the window's timer runs it: brings back a port that went away
// (see ReopenGonePort), keeps the port's line (KeepChosenLine, looking again once a clock period
// while another program has the line open; a partial line is forgotten whenever the line's
// settings were not the port's own), reads for at most PollBudgetMs with SerialRead into
// ScratchText (nothing while another program has the line), hands each line to `show`, and after
// a read failure because the device went away marks the port gone and forgets the partial line.
// Its `port` says whether the port went away or came back, or was left to another program.
PollResult PollLines(const std::function<void(const LineDisplay&)>& show, TimeSource now);
