// Receiver lines as the 433 MHz receiver prints them, and made-up traffic of them.
//
// Plain functions and one small generator, free of any device, so that the simulator's output
// can be checked without running it.
#pragma once

#include "reception/receiver_format.h"
#include "reception/sensor_line.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// The ranges that fit the slots, so generated lines keep every number at its offset.
constexpr int TemperatureMin = -400; // tenths of a degree Celsius
constexpr int TemperatureMax = 850;
constexpr int HumidityMin = 0; // percent
constexpr int HumidityMax = 100;
constexpr int ChannelCount = 3;

// What one radio transmission made the receiver print.
struct Transmission {
    bool sensor = false; // false: a receiver message that carries no reading
    int channel = 0;     // the reading the sensor sent (sensor transmissions only)
    int tenths = 0;
    int humidity = 0;
    std::vector<std::string> lines; // each ending CR LF
};

// Realistic traffic: channels 1 to 3 take turns, their readings wander slowly within the
// ranges above, and now and then one repeat is damaged or the receiver prints a message of its
// own. The same seed gives the same traffic.
class TrafficGenerator
{
  public:
    explicit TrafficGenerator(uint32_t seed, int repeats = RepeatsPerTransmission);

    Transmission Next();
    // Seconds to wait before the next transmission: `interval`, give or take 15 %.
    double Pause(double interval);

  private:
    struct Reading {
        int tenths;
        int humidity;
    };

    uint32_t Below(uint32_t limit); // 0 .. limit - 1; not a std distribution, whose output
                                    // differs between standard libraries
    int Step(int largest);          // -largest .. largest
    std::string Damaged(const Transmission& clean);
    Transmission ReceiverMessage();

    std::mt19937 random_;
    // Pauses draw from their own stream, so a seed gives the same lines whether or not the
    // run pauses.
    std::mt19937 timing_;
    int repeats_;
    int nextChannel_ = 1;
    Reading readings_[ChannelCount];
};
