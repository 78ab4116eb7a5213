#include "sigrok/device.h"

#include "sigrok/log.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

namespace srcaio {

namespace {

constexpr const char* kExamples = "例: demo, demo:analog_channels=4, hantek-6xxx";

// An interval within this fraction of the one asked for is the one asked
// for: finer than the accuracy of any instrument's timebase.
constexpr double kIntervalTolerance = 1e-5;

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Interval(uint64_t rate) {
    return Format("%g µs", 1e6 / static_cast<double>(rate));
}

std::vector<std::string> Split(const std::string& text, char at) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == at) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

// A scan option's value as libsigrok expects it for the key's type, or null.
GVariant* ParseValue(int type, const std::string& text) {
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    switch (type) {
    case SR_T_STRING:
        return g_variant_new_string(s);
    case SR_T_BOOL:
        return g_variant_new_boolean(text.empty() || sr_parse_boolstring(s));
    case SR_T_UINT64: {
        uint64_t v = 0;
        return sr_parse_sizestring(s, &v) == SR_OK ? g_variant_new_uint64(v) : nullptr;
    }
    case SR_T_INT32: {
        const long v = std::strtol(s, &end, 10);
        const bool ok = !text.empty() && *end == '\0' && errno == 0 &&
                        v >= std::numeric_limits<int32_t>::min() &&
                        v <= std::numeric_limits<int32_t>::max();
        return ok ? g_variant_new_int32(static_cast<int32_t>(v)) : nullptr;
    }
    case SR_T_FLOAT: {
        const double v = std::strtod(s, &end);
        return !text.empty() && *end == '\0' && errno == 0 ? g_variant_new_double(v) : nullptr;
    }
    case SR_T_RATIONAL_PERIOD:
    case SR_T_RATIONAL_VOLT: {
        uint64_t p = 0;
        uint64_t q = 0;
        const int r =
            type == SR_T_RATIONAL_PERIOD ? sr_parse_period(s, &p, &q) : sr_parse_voltage(s, &p, &q);
        return r == SR_OK ? g_variant_new("(tt)", p, q) : nullptr;
    }
    default:
        return nullptr;
    }
}

void FreeOptions(GSList* options) {
    for (GSList* l = options; l; l = l->next) {
        auto* config = static_cast<sr_config*>(l->data);
        g_variant_unref(config->data);
        g_free(config);
    }
    g_slist_free(options);
}

bool Offers(const sr_dev_driver* driver, uint32_t key) {
    GArray* keys = sr_driver_scan_options_list(driver);
    bool found = false;
    for (guint i = 0; keys && i < keys->len; ++i) {
        found = found || g_array_index(keys, uint32_t, i) == key;
    }
    if (keys) {
        g_array_free(keys, TRUE);
    }
    return found;
}

// Whether a driver's devices are of a kind that samples at a rate one sets
// (oscilloscopes, logic analyzers with analog channels, the demo), as its
// class says; the listing scans only those. Meters and the like report
// values at their own pace, and some of their drivers' scans keep memory
// they allocate when they find nothing.
bool SamplesAtARate(const sr_dev_driver* driver) {
    GArray* keys = sr_dev_options(driver, nullptr, nullptr);
    bool found = false;
    for (guint i = 0; keys && i < keys->len; ++i) {
        const uint32_t key = g_array_index(keys, uint32_t, i);
        found = found || key == SR_CONF_OSCILLOSCOPE || key == SR_CONF_LOGIC_ANALYZER ||
                key == SR_CONF_DEMO_DEV;
    }
    if (keys) {
        g_array_free(keys, TRUE);
    }
    return found;
}

// The scan options of a device name's ":key=value" parts.
Failure ParseOptions(const sr_dev_driver* driver, const std::vector<std::string>& parts,
                     GSList** options) {
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        const std::size_t eq = part.find('=');
        const std::string key = part.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : part.substr(eq + 1);
        const sr_key_info* info = sr_key_info_name_get(SR_KEY_CONFIG, key.c_str());
        if (!info || !Offers(driver, info->key)) {
            return {err::kBadOption, "ドライバ \"" + std::string(driver->name) +
                                         "\" にオプション \"" + Quote(key) + "\" はありません (" +
                                         kExamples + ")"};
        }
        GVariant* data = ParseValue(info->datatype, value);
        if (!data) {
            return {err::kBadOption,
                    "オプション \"" + Quote(key) + "\" の値 \"" + Quote(value) + "\" が読めません"};
        }
        auto* config = g_new(sr_config, 1);
        config->key = info->key;
        config->data = g_variant_ref_sink(data);
        *options = g_slist_append(*options, config);
    }
    return {};
}

bool WithinTolerance(uint64_t rate, double microseconds) {
    return rate > 0 && std::fabs(1e6 / static_cast<double>(rate) - microseconds) <=
                           kIntervalTolerance * microseconds;
}

Failure NoSuchInterval(float microseconds, const std::string& nearest) {
    return {err::kBadInterval,
            Format("%g µs (", static_cast<double>(microseconds)) + "近い間隔: " + nearest + ")"};
}

std::string Nearest(uint64_t slower, uint64_t faster) {
    std::string out;
    if (slower > 0) {
        out = Interval(slower);
    }
    if (faster > 0) {
        out += (out.empty() ? "" : ", ") + Interval(faster);
    }
    return out;
}

// The rate of an interval among a device's listed rates or rate steps;
// 0 with the failure when none is within tolerance.
uint64_t RateFor(GVariant* offered, float microseconds, Failure* failure) {
    const double us = static_cast<double>(microseconds);
    const double wanted = 1e6 / us;
    gsize n = 0;
    if (GVariant* list = g_variant_lookup_value(offered, "samplerates", G_VARIANT_TYPE("at"))) {
        const auto* rates =
            static_cast<const uint64_t*>(g_variant_get_fixed_array(list, &n, sizeof(uint64_t)));
        uint64_t slower = 0;
        uint64_t faster = 0;
        uint64_t match = 0;
        for (gsize i = 0; i < n; ++i) {
            const auto rate = static_cast<double>(rates[i]);
            if (WithinTolerance(rates[i], us)) {
                match = rates[i];
            } else if (rate < wanted && rates[i] > slower) {
                slower = rates[i];
            } else if (rate > wanted && (faster == 0 || rates[i] < faster)) {
                faster = rates[i];
            }
        }
        g_variant_unref(list);
        if (match == 0) {
            *failure = NoSuchInterval(microseconds, Nearest(slower, faster));
        }
        return match;
    }
    GVariant* steps = g_variant_lookup_value(offered, "samplerate-steps", G_VARIANT_TYPE("at"));
    if (!steps) {
        return static_cast<uint64_t>(std::llround(wanted));
    }
    const auto* s = static_cast<const uint64_t*>(g_variant_get_fixed_array(steps, &n, 8));
    const uint64_t low = n == 3 ? s[0] : 1;
    const uint64_t high = n == 3 ? s[1] : std::numeric_limits<uint32_t>::max();
    const uint64_t step = n == 3 && s[2] > 0 ? s[2] : 1;
    g_variant_unref(steps);
    if (wanted < static_cast<double>(low) && !WithinTolerance(low, us)) {
        *failure = NoSuchInterval(microseconds, Nearest(0, low));
        return 0;
    }
    if (wanted > static_cast<double>(high) && !WithinTolerance(high, us)) {
        *failure = NoSuchInterval(microseconds, Nearest(high, 0));
        return 0;
    }
    const double k =
        std::round((std::clamp(wanted, static_cast<double>(low), static_cast<double>(high)) -
                    static_cast<double>(low)) /
                   static_cast<double>(step));
    const uint64_t rate = low + static_cast<uint64_t>(k) * step;
    if (!WithinTolerance(rate, us)) {
        const uint64_t below = static_cast<double>(rate) > wanted ? rate - step : rate;
        *failure = NoSuchInterval(microseconds, Nearest(below >= low ? below : 0,
                                                        below + step <= high ? below + step : 0));
        return 0;
    }
    return rate;
}

bool Settable(const sr_dev_inst* sdi, int key) {
    const int capabilities = sr_dev_config_capabilities_list(sdi, nullptr, key);
    return (static_cast<uint32_t>(capabilities) & SR_CONF_SET) != 0;
}

// The interval and the stop count become the device's sample rate and sample
// limit, so a device must let both be set; one whose rate is fixed or read
// only, or that counts frames instead of samples, cannot run as asked.
Failure CannotRunAsAsked(const sr_dev_inst* sdi, const std::string& name) {
    const std::string why =
        " (\"" + Quote(name) +
        "\"; 対応するのはサンプリングレートとサンプル数の上限を設定できるデバイス)";
    if (!Settable(sdi, SR_CONF_SAMPLERATE)) {
        return {err::kFixedRate, "samplerate" + why};
    }
    if (!Settable(sdi, SR_CONF_LIMIT_SAMPLES)) {
        return {err::kNoSampleLimit, "limit_samples" + why};
    }
    return {};
}

gboolean StopSoon(gpointer session) {
    sr_session_stop(static_cast<sr_session*>(session));
    return G_SOURCE_REMOVE;
}

} // namespace

std::vector<Listed> Device::Scan(sr_context* context) {
    std::vector<Listed> out;
    for (sr_dev_driver** d = sr_driver_list(context); d && *d; ++d) {
        sr_dev_driver* driver = *d;
        if (!driver->context && sr_driver_init(context, driver) != SR_OK) {
            continue;
        }
        if (!SamplesAtARate(driver)) {
            continue;
        }
        GSList* found = sr_driver_scan(driver, nullptr);
        for (GSList* l = found; l; l = l->next) {
            auto* sdi = static_cast<sr_dev_inst*>(l->data);
            std::string channels;
            int analog = 0;
            for (GSList* c = sr_dev_inst_channels_get(sdi); c; c = c->next) {
                const auto* channel = static_cast<const sr_channel*>(c->data);
                if (channel->type == SR_CHANNEL_ANALOG) {
                    channels += (analog++ == 0 ? "" : ", ") + Quote(channel->name);
                }
            }
            // Only what AioInit takes: analog channels, a rate and a sample
            // limit that can be set.
            if (analog == 0 || CannotRunAsAsked(sdi, driver->name).code != 0) {
                continue;
            }
            const char* conn = sr_dev_inst_connid_get(sdi);
            Listed listed{driver->name, ""};
            if (conn && *conn && Offers(driver, SR_CONF_CONN)) {
                listed.name += ":conn=" + std::string(conn);
            }
            std::string what;
            for (const char* part : {sr_dev_inst_vendor_get(sdi), sr_dev_inst_model_get(sdi)}) {
                if (part && *part) {
                    what += (what.empty() ? "" : " ") + Quote(part);
                }
            }
            listed.description = (what.empty() ? std::string(driver->longname) : what) +
                                 " (driver " + driver->name + "), connection " +
                                 (conn && *conn ? Quote(conn) : std::string("none")) + ", " +
                                 std::to_string(analog) + " analog channel" +
                                 (analog == 1 ? "" : "s") + ": " + channels;
            out.push_back(std::move(listed));
        }
        g_slist_free(found);
    }
    return out;
}

Failure Device::Open(sr_context* context, const std::string& name, std::unique_ptr<Device>* out) {
    const std::vector<std::string> parts = Split(name, ':');
    sr_dev_driver* driver = nullptr;
    for (sr_dev_driver** d = sr_driver_list(context); d && *d; ++d) {
        if (parts[0] == (*d)->name) {
            driver = *d;
        }
    }
    if (!driver) {
        return {err::kUnknownDriver, "\"" + Quote(parts[0]) + "\" (" + kExamples + ")"};
    }
    ClearSigrokLog();
    if (!driver->context) {
        const int r = sr_driver_init(context, driver);
        if (r != SR_OK) {
            return SigrokFailure(r, "sr_driver_init");
        }
    }
    GSList* options = nullptr;
    Failure bad = ParseOptions(driver, parts, &options);
    if (bad.code != 0) {
        FreeOptions(options);
        return bad;
    }
    GSList* found = sr_driver_scan(driver, options);
    FreeOptions(options);
    if (!found) {
        return {err::kNoDevice,
                "\"" + Quote(name) + "\" (接続と conn= などのオプションを確認; " + kExamples + ")"};
    }
    auto* sdi = static_cast<sr_dev_inst*>(found->data);
    g_slist_free(found);
    std::unique_ptr<Device> device(new Device(sdi));
    if (device->analog_.empty()) {
        return {err::kNoAnalogChannel, "\"" + Quote(name) + "\" (" + kExamples + ")"};
    }
    if (Failure f = CannotRunAsAsked(sdi, name); f.code != 0) {
        return f;
    }
    const int r = sr_dev_open(sdi);
    if (r != SR_OK) {
        device->sdi_ = nullptr;
        return SigrokFailure(r, "sr_dev_open \"" + Quote(name) + "\"");
    }
    device->context_ = context;
    *out = std::move(device);
    return {};
}

Device::Device(sr_dev_inst* sdi) : sdi_(sdi) {
    for (GSList* l = sr_dev_inst_channels_get(sdi); l; l = l->next) {
        auto* channel = static_cast<sr_channel*>(l->data);
        if (channel->type == SR_CHANNEL_ANALOG) {
            analog_.push_back(channel);
        }
    }
}

Device::~Device() {
    EndSession();
    if (sdi_ && context_) {
        sr_dev_close(sdi_);
    }
}

void Device::ResetProcess() {
    EndSession();
    std::lock_guard lock(mutex_);
    samples_.Reset(0, 0);
    ended_ = {};
}

void Device::ResetDevice() {
    ResetProcess();
    enabled_ = {};
    rate_ = 0;
    stopTimes_ = 1000;
}

Failure Device::SetChannel(int channel, bool enabled) {
    if (enabled && static_cast<std::size_t>(channel) >= analog_.size()) {
        std::string names;
        for (const sr_channel* c : analog_) {
            names += (names.empty() ? "" : ", ") + Quote(c->name);
        }
        return {err::kMissingChannel, "チャネル " + std::to_string(channel) +
                                          " (アナログチャネル " + std::to_string(analog_.size()) +
                                          " 本: " + names + ")"};
    }
    enabled_[static_cast<std::size_t>(channel)] = enabled;
    return {};
}

int16_t Device::EnabledChannels() const {
    return static_cast<int16_t>(std::count(enabled_.begin(), enabled_.end(), true));
}

Failure Device::SetInterval(float microseconds) {
    if (!std::isfinite(microseconds) || !(microseconds > 0.0f)) {
        return {err::kBadInterval, Format("%g µs", static_cast<double>(microseconds))};
    }
    GVariant* offered = nullptr;
    uint64_t rate = 0;
    Failure failure;
    if (sr_config_list(sr_dev_inst_driver_get(sdi_), sdi_, nullptr, SR_CONF_SAMPLERATE, &offered) ==
            SR_OK &&
        offered) {
        rate = RateFor(offered, microseconds, &failure);
        g_variant_unref(offered);
    } else {
        rate = static_cast<uint64_t>(std::llround(1e6 / static_cast<double>(microseconds)));
    }
    if (failure.code != 0) {
        return failure;
    }
    if (rate == 0) {
        return NoSuchInterval(microseconds, "");
    }
    rate_ = rate;
    return Running() ? Failure{} : ApplySettings();
}

Failure Device::SetStopTimes(int32_t samples) {
    if (samples < 1) {
        return {err::kBadStopTimes, std::to_string(samples)};
    }
    stopTimes_ = samples;
    return Running() ? Failure{} : ApplySettings();
}

Failure Device::ApplySettings() {
    ClearSigrokLog();
    if (rate_ != 0) {
        const int r = sr_config_set(sdi_, nullptr, SR_CONF_SAMPLERATE, g_variant_new_uint64(rate_));
        if (r != SR_OK) {
            return SigrokFailure(r, "samplerate " + std::to_string(rate_) + " Hz");
        }
    }
    const int r = sr_config_set(sdi_, nullptr, SR_CONF_LIMIT_SAMPLES,
                                g_variant_new_uint64(static_cast<uint64_t>(stopTimes_)));
    if (r != SR_OK) {
        return SigrokFailure(r, "limit_samples " + std::to_string(stopTimes_));
    }
    return {};
}

Failure Device::Start() {
    {
        std::lock_guard lock(mutex_);
        if (running_) {
            return {err::kRunning, ""};
        }
    }
    EndSession();
    std::vector<sr_channel*> positions;
    for (std::size_t n = 0; n < analog_.size(); ++n) {
        if (n < enabled_.size() && enabled_[n]) {
            positions.push_back(analog_[n]);
        }
    }
    if (positions.empty()) {
        return {err::kNoChannel, ""};
    }
    for (GSList* l = sr_dev_inst_channels_get(sdi_); l; l = l->next) {
        auto* channel = static_cast<sr_channel*>(l->data);
        const bool on = std::find(positions.begin(), positions.end(), channel) != positions.end();
        const int r = sr_dev_channel_enable(channel, on);
        if (r != SR_OK) {
            return SigrokFailure(r, "channel " + Quote(channel->name));
        }
    }
    if (Failure f = ApplySettings(); f.code != 0) {
        return f;
    }
    {
        std::lock_guard lock(mutex_);
        positions_ = positions;
        samples_.Reset(static_cast<int>(positions.size()), stopTimes_);
        frozen_ = false;
        ended_ = {};
    }
    int r = sr_session_new(context_, &session_);
    if (r == SR_OK) {
        r = sr_session_dev_add(session_, sdi_);
    }
    if (r == SR_OK) {
        r = sr_session_datafeed_callback_add(session_, &Device::OnPacket, this);
    }
    if (r == SR_OK) {
        // The session's sources belong to a context of their own, which the
        // session thread alone iterates, never the program's.
        loop_ = g_main_context_new();
        g_main_context_push_thread_default(loop_);
        r = sr_session_start(session_);
        g_main_context_pop_thread_default(loop_);
    }
    if (r != SR_OK) {
        Failure f = SigrokFailure(r, "sr_session_start");
        EndSession();
        return f;
    }
    {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    thread_ = std::thread(&Device::RunSession, this);
    return {};
}

void Device::RunSession() {
    const int r = sr_session_run(session_);
    std::lock_guard lock(mutex_);
    running_ = false;
    if (ended_.code != 0) {
        return;
    }
    if (r != SR_OK) {
        ended_ = SigrokFailure(r, "sr_session_run");
    } else if (!frozen_ && !samples_.Full()) {
        ended_ = {err::kEndedEarly,
                  std::to_string(samples_.Whole()) + " / " + std::to_string(stopTimes_)};
    }
}

void Device::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (!running_) {
            return;
        }
        frozen_ = true;
    }
    sr_session_stop(session_);
}

void Device::EndSession() {
    if (!session_) {
        return;
    }
    Stop();
    if (thread_.joinable()) {
        thread_.join();
    }
    sr_session_destroy(session_);
    session_ = nullptr;
    if (loop_) {
        g_main_context_unref(loop_);
        loop_ = nullptr;
    }
    std::lock_guard lock(mutex_);
    running_ = false;
}

bool Device::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

int32_t Device::Count() {
    std::lock_guard lock(mutex_);
    return static_cast<int32_t>(samples_.Whole());
}

Failure Device::Status(bool* busy) {
    std::lock_guard lock(mutex_);
    *busy = running_;
    Failure f = ended_;
    ended_ = {};
    return f;
}

int32_t Device::Read(float* out, int32_t room) {
    std::lock_guard lock(mutex_);
    return static_cast<int32_t>(samples_.Read(out, room));
}

void Device::OnPacket(const sr_dev_inst*, const sr_datafeed_packet* packet, void* self) {
    if (packet->type == SR_DF_ANALOG) {
        static_cast<Device*>(self)->TakeAnalog(
            *static_cast<const sr_datafeed_analog*>(packet->payload));
    }
}

void Device::TakeAnalog(const sr_datafeed_analog& analog) {
    std::lock_guard lock(mutex_);
    if (frozen_) {
        return;
    }
    const std::size_t width = g_slist_length(analog.meaning->channels);
    const std::size_t count = analog.num_samples;
    try {
        scratch_.resize(width * count);
        if (width == 0 || count == 0) {
            return;
        }
        const int r = sr_analog_to_float(&analog, scratch_.data());
        if (r != SR_OK) {
            ended_ = SigrokFailure(r, "sr_analog_to_float");
        } else {
            // A packet of several channels holds them side by side per sample.
            std::size_t k = 0;
            for (GSList* l = analog.meaning->channels; l; l = l->next, ++k) {
                const auto at = std::find(positions_.begin(), positions_.end(), l->data);
                if (at != positions_.end()) {
                    samples_.Append(static_cast<int>(at - positions_.begin()), scratch_.data() + k,
                                    count, width);
                }
            }
            if (!samples_.Full()) {
                return;
            }
        }
    } catch (const std::bad_alloc&) {
        ended_ = {err::kNoMemory, std::to_string(samples_.Whole()) + " サンプル"};
    }
    // Enough taken, or nothing more can be: the session ends at its next turn,
    // outside the driver's own call.
    frozen_ = true;
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, StopSoon, session_, nullptr);
    g_source_attach(source, loop_);
    g_source_unref(source);
}

} // namespace srcaio
