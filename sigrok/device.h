// One open libsigrok device behind a device id: its analog channels, the
// settings of the next run, and the run's session thread.
#ifndef VELLOBRIN_SIGROK_DEVICE_H
#define VELLOBRIN_SIGROK_DEVICE_H

#include "sigrok/errors.h"
#include "sigrok/link.h"
#include "sigrok/samples.h"

#include <libsigrok/libsigrok.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace srcaio {

constexpr int kChannels = 4;

// A device a scan found, as a listing shows it.
struct Listed {
    std::string name;        // what Open takes: the driver's name, and conn= where it has one
    std::string description; // the device, its driver, connection and analog channels
};

// What a channel's values measure, as the device's packets said.
struct Unit {
    std::string symbol;  // "V", "A", ...
    std::string meaning; // "voltage", "voltage DC", "current AC", ...
};

// A timebase (seconds per division) as libsigrok lists it, p / q.
struct Timebase {
    uint64_t p;
    uint64_t q;
};

class Device {
public:
    // Scans every driver of a kind that samples at a set rate, without
    // options, and lists the devices found that have analog channels. The
    // devices stay closed.
    static std::vector<Listed> Scan(sr_context* context);
    // This open device as a listing shows it, under the name it was opened by.
    Listed Describe(const std::string& name) const;

    // Scans the driver named in name with its options, opens the first
    // device found and checks it has analog channels.
    static Failure Open(sr_context* context, const std::string& name, std::unique_ptr<Device>* out);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Ends a run and forgets its samples; ResetDevice also drops the
    // settings, back to no channel, the device's own rate, 1000 samples.
    void ResetProcess();
    void ResetDevice();

    Failure SetChannel(int channel, bool enabled);
    Failure SetInterval(float microseconds);
    Failure SetStopTimes(int32_t samples);
    int16_t EnabledChannels() const;

    Failure Start();
    void Stop();
    // Whole samples taken, whether the session goes on, and a failure of the
    // session that ended (reported once).
    int32_t Count();
    Failure Status(bool* busy);
    int32_t Read(float* out, int32_t room);
    // The unit of channel's values in the latest run; empty before any.
    Unit UnitOf(int channel) const;

private:
    explicit Device(sr_dev_inst* sdi);
    Failure OpenTimebase();
    Failure SetTimebase(float microseconds);
    Failure SetTimebaseAt(std::size_t index, uint64_t* rate);
    Failure FrameHolds(int32_t samples) const;
    std::string WhyNoDeeperMemory() const;
    double FrameSeconds() const;
    Failure ApplySettings();
    static gboolean Watch(gpointer self);
    void EndSession();
    void RunSession();
    static void OnPacket(const sr_dev_inst* sdi, const sr_datafeed_packet* packet, void* self);
    void TakeAnalog(const sr_datafeed_analog& analog);

    bool Running() const;

    sr_context* context_ = nullptr;
    sr_dev_inst* sdi_;
    std::vector<sr_channel*> analog_;
    std::array<bool, kChannels> enabled_{};
    uint64_t rate_ = 0; // 0: the device's own
    int32_t stopTimes_ = 1000;

    // A device whose rate follows its timebase: the rate is points per frame
    // over the frame's time (timebase x divisions), and a run is one frame.
    bool timebased_ = false;
    bool frames_ = false; // limit_frames, where limit_samples cannot be set
    std::vector<Timebase> timebases_;
    int hdiv_ = 0;
    int64_t framePoints_ = 0;
    std::size_t timebase_ = 0; // the one set

    // A device on the network: its sockets, whose waits are bounded.
    std::vector<Socket> sockets_;

    sr_session* session_ = nullptr;
    GMainContext* loop_ = nullptr;
    std::thread thread_;

    // Shared with the session thread.
    mutable std::mutex mutex_;
    std::vector<sr_channel*> positions_;
    Samples samples_;
    bool running_ = false;
    bool frozen_ = false;
    Failure ended_;
    std::vector<float> scratch_;
    std::array<Unit, kChannels> units_;
    // The meaning the last packet's unit was made from, so the next packet
    // of the same meaning reuses it.
    std::array<uint64_t, 3> meaningSeen_{};
    Unit unitSeen_;
    // The link's last sign of life: bytes received or a packet.
    uint64_t heard_ = 0;
    uint64_t packets_ = 0;
    std::chrono::steady_clock::time_point heardAt_;
};

} // namespace srcaio

#endif
