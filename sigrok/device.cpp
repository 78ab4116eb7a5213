/*
 * Turns one libsigrok device into an analog sampler with an interval in microseconds and a stop
 * count. Open resolves a name to a driver and a device, and the setters translate requests into a
 * sample rate or a timebase. Start builds a session with a main context of its own and runs it on
 * a thread, where packets pass through OnPacket and TakeAnalog into samples_ while the caller
 * polls Count, Status and Read. The state both threads touch is kept under mutex_, with frozen_
 * marking a run that takes no more samples. EndSession has to join the thread before the session
 * and its context go, so it is called without the lock.
 */
#include "sigrok/device.h"

#include "sigrok/log.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <set>

namespace srcaio {

namespace {

// Appended to messages about a device name that cannot be resolved, so that the user sees the
// expected form.
constexpr const char* kExamples =
    "例: demo, demo:analog_channels=4, hantek-6xxx, rigol-ds:conn=tcp-rigol/192.168.1.5/5555";

// An interval within this fraction of the one asked for is the one asked
// for: finer than the accuracy of any instrument's timebase.
constexpr double kIntervalTolerance = 1e-5;

// The format must hold exactly one floating-point conversion; text beyond 63 bytes is cut off by
// snprintf.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The rate is in hertz and must not be zero: 50000 gives "20 µs".
std::string Interval(uint64_t rate) {
    return Format("%g µs", 1e6 / static_cast<double>(rate));
}

// Yields at least one part even for empty text, so Open may read parts[0] unchecked.
// "demo:analog_channels=4" gives "demo" and "analog_channels=4". There is no escape, so a value
// cannot contain the separator.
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
    // strtol and strtod set errno on a range error but do not clear it on success, so an old value
    // would look like an overflow.
    errno = 0;
    switch (type) {
    case SR_T_STRING:
        return g_variant_new_string(s);
    case SR_T_BOOL:
        // An option named without a value switches it on.
        return g_variant_new_boolean(text.empty() || sr_parse_boolstring(s));
    case SR_T_UINT64: {
        uint64_t v = 0;
        return sr_parse_sizestring(s, &v) == SR_OK ? g_variant_new_uint64(v) : nullptr;
    }
    case SR_T_INT32: {
        const long v = std::strtol(s, &end, 10);
        // Trailing text, an empty string and overflow are refused. The explicit bounds matter
        // where long is wider than 32 bits, since errno then stays 0 for 3000000000.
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
        // Both rational types travel as a pair of numerator and denominator.
        return r == SR_OK ? g_variant_new("(tt)", p, q) : nullptr;
    }
    // Other types have no text form here; ParseOptions reports the null as an unreadable value.
    default:
        return nullptr;
    }
}

// Drops the one reference per value that ParseOptions took, then the structs and the list cells. A
// null list is fine.
void FreeOptions(GSList* options) {
    for (GSList* l = options; l; l = l->next) {
        auto* config = static_cast<sr_config*>(l->data);
        g_variant_unref(config->data);
        g_free(config);
    }
    g_slist_free(options);
}

// The array of keys belongs to the caller, hence the free on the way out; a driver without scan
// options may give null.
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
    // Part 0 is the driver's name. On failure the options parsed so far stay in the list, and the
    // caller frees them.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        // Only the first '=' separates, so a value may contain more of them. Without one, the
        // whole part is the key and the value is empty.
        const std::size_t eq = part.find('=');
        const std::string key = part.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : part.substr(eq + 1);
        const sr_key_info* info = sr_key_info_name_get(SR_KEY_CONFIG, key.c_str());
        // A key can be known to libsigrok and still not be taken by this driver; both cases get
        // the same answer.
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
        // A new variant has a floating reference; sinking it makes the list its owner, so the
        // single unref in FreeOptions releases it.
        config->data = g_variant_ref_sink(data);
        *options = g_slist_append(*options, config);
    }
    return {};
}

// The tolerance is relative to the interval asked for: at 20 µs a rate may be off by 0.0002 µs.
// Rate 0 fails before the division.
bool WithinTolerance(uint64_t rate, double microseconds) {
    return rate > 0 && std::fabs(1e6 / static_cast<double>(rate) - microseconds) <=
                           kIntervalTolerance * microseconds;
}

Failure NoSuchInterval(float microseconds, const std::string& nearest) {
    return {err::kBadInterval,
            Format("%g µs (", static_cast<double>(microseconds)) + "近い間隔: " + nearest + ")"};
}

// The shorter interval first.
std::string Nearest(uint64_t slower, uint64_t faster) {
    // The arguments are rates, and 0 means there is no neighbour on that side. Nearest(1000, 2000)
    // gives "500 µs, 1000 µs", as the higher rate has the shorter interval.
    std::string out;
    if (faster > 0) {
        out = Interval(faster);
    }
    if (slower > 0) {
        out += (out.empty() ? "" : ", ") + Interval(slower);
    }
    return out;
}

// The rate of an interval among a device's listed rates or rate steps;
// 0 with the failure when none is within tolerance.
uint64_t RateFor(GVariant* offered, float microseconds, Failure* failure) {
    const double us = static_cast<double>(microseconds);
    const double wanted = 1e6 / us;
    gsize n = 0;
    // A lookup gives null when the key is absent or has another type, and the search goes on to
    // the rate steps.
    if (GVariant* list = g_variant_lookup_value(offered, "samplerates", G_VARIANT_TYPE("at"))) {
        const auto* rates =
            static_cast<const uint64_t*>(g_variant_get_fixed_array(list, &n, sizeof(uint64_t)));
        uint64_t slower = 0;
        uint64_t faster = 0;
        uint64_t match = 0;
        // One pass finds the match and the closest rate on either side, so the list need not be
        // sorted. For 300 µs among 1000, 2000 and 5000 Hz, 3333.3 Hz is wanted; slower ends at
        // 2000, faster at 5000, and the failure names "200 µs, 500 µs".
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
        // With neither a list nor steps the rate is rounded to a whole hertz without a tolerance
        // check. An interval above 2 s rounds to 0 with no failure set, which SetInterval catches.
        return static_cast<uint64_t>(std::llround(wanted));
    }
    const auto* s = static_cast<const uint64_t*>(g_variant_get_fixed_array(steps, &n, 8));
    // The triple is lowest rate, highest rate and step. Other lengths fall back to 1 Hz up to the
    // 32-bit maximum in steps of 1, and a step of 0 becomes 1 so that the division below holds.
    // The numbers are copied before the unref because the array belongs to the variant.
    const uint64_t low = n == 3 ? s[0] : 1;
    const uint64_t high = n == 3 ? s[1] : std::numeric_limits<uint32_t>::max();
    const uint64_t step = n == 3 && s[2] > 0 ? s[2] : 1;
    g_variant_unref(steps);
    // A request a hair outside a limit still counts as that limit; beyond it only the limit itself
    // is named as a neighbour.
    if (wanted < static_cast<double>(low) && !WithinTolerance(low, us)) {
        *failure = NoSuchInterval(microseconds, Nearest(0, low));
        return 0;
    }
    if (wanted > static_cast<double>(high) && !WithinTolerance(high, us)) {
        *failure = NoSuchInterval(microseconds, Nearest(high, 0));
        return 0;
    }
    // Snaps to the step grid, which starts at low and not at 0. With low 10, high 1000 and step
    // 10, an interval of 15000 µs wants 66.67 Hz, so k is 6 and the rate 70. The clamp keeps k
    // from going negative for a request just under low.
    const double k =
        std::round((std::clamp(wanted, static_cast<double>(low), static_cast<double>(high)) -
                    static_cast<double>(low)) /
                   static_cast<double>(step));
    const uint64_t rate = low + static_cast<uint64_t>(k) * step;
    if (!WithinTolerance(rate, us)) {
        // The snapped rate may lie on either side of the one wanted, so the lower neighbour is
        // found first. In the example above 70 is too fast, below becomes 60, and the failure
        // names "14285.7 µs, 16666.7 µs".
        const uint64_t below = static_cast<double>(rate) > wanted ? rate - step : rate;
        *failure = NoSuchInterval(microseconds, Nearest(below >= low ? below : 0,
                                                        below + step <= high ? below + step : 0));
        return 0;
    }
    return rate;
}

// Asks for the device as a whole, with no channel group; what is one of the SR_CONF_GET, SET or
// LIST bits.
bool Can(const sr_dev_inst* sdi, int key, uint32_t what) {
    const int capabilities = sr_dev_config_capabilities_list(sdi, nullptr, key);
    return (static_cast<uint32_t>(capabilities) & what) != 0;
}

bool Settable(const sr_dev_inst* sdi, int key) {
    return Can(sdi, key, SR_CONF_SET);
}

// Whether the device's rate follows its timebase: the rate is read only,
// the timebase can be set.
bool Timebased(const sr_dev_inst* sdi) {
    return !Settable(sdi, SR_CONF_SAMPLERATE) && Settable(sdi, SR_CONF_TIMEBASE) &&
           Can(sdi, SR_CONF_SAMPLERATE, SR_CONF_GET) && Can(sdi, SR_CONF_NUM_HDIV, SR_CONF_GET);
}

// The interval becomes the device's sample rate, or the timebase that gives
// it, and the stop count its sample limit, or one frame; a device whose rate
// is fixed, or that can limit neither samples nor frames, cannot run as asked.
Failure CannotRunAsAsked(const sr_dev_inst* sdi, const std::string& name) {
    const std::string why = " (\"" + Quote(name) +
                            "\"; 対応するのはサンプリングレートまたはタイムベースと、サンプル数ま"
                            "たはフレーム数の上限を設定できるデバイス)";
    const bool timebased = Timebased(sdi);
    // The rate is judged before the limit, so a device lacking both is reported as having a fixed
    // rate.
    if (!Settable(sdi, SR_CONF_SAMPLERATE) && !timebased) {
        return {err::kFixedRate, "samplerate" + why};
    }
    // A frame limit is enough only with a timebase, where a run is one frame and its number of
    // points is known.
    if (!Settable(sdi, SR_CONF_LIMIT_SAMPLES) &&
        !(timebased && Settable(sdi, SR_CONF_LIMIT_FRAMES))) {
        return {err::kNoSampleLimit, "limit_samples" + why};
    }
    return {};
}

// A setting's value, or null; the caller unrefs it.
GVariant* Get(const sr_dev_inst* sdi, uint32_t key) {
    GVariant* value = nullptr;
    if (sr_config_get(sr_dev_inst_driver_get(sdi), sdi, nullptr, key, &value) != SR_OK) {
        return nullptr;
    }
    return value;
}

// False when the setting cannot be read, is of another type or is 0, so a true result is a rate
// one can divide by.
bool GetRate(const sr_dev_inst* sdi, uint64_t* rate) {
    GVariant* value = Get(sdi, SR_CONF_SAMPLERATE);
    if (!value) {
        return false;
    }
    *rate = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64) ? g_variant_get_uint64(value) : 0;
    g_variant_unref(value);
    return *rate > 0;
}

std::vector<std::string> DataSources(const sr_dev_inst* sdi) {
    std::vector<std::string> out;
    GVariant* list = nullptr;
    // A source that cannot be set counts as none, so callers simply find the list empty.
    if (!Settable(sdi, SR_CONF_DATA_SOURCE) ||
        sr_config_list(sr_dev_inst_driver_get(sdi), sdi, nullptr, SR_CONF_DATA_SOURCE, &list) !=
            SR_OK ||
        !list) {
        return out;
    }
    if (g_variant_is_of_type(list, G_VARIANT_TYPE_STRING_ARRAY)) {
        gsize n = 0;
        const gchar** names = g_variant_get_strv(list, &n);
        for (gsize i = 0; i < n; ++i) {
            out.emplace_back(names[i]);
        }
        // Only the array is freed, since the strings belong to the list; they were copied above,
        // before the list is released.
        g_free(names);
    }
    g_variant_unref(list);
    return out;
}

Failure SetDataSource(sr_dev_inst* sdi, const std::string& source) {
    const int r =
        sr_config_set(sdi, nullptr, SR_CONF_DATA_SOURCE, g_variant_new_string(source.c_str()));
    return r == SR_OK ? Failure{} : SigrokFailure(r, "data_source " + Quote(source));
}

// The pair is a fraction of a second per division: 1/1000 gives 0.001. The denominator must not be
// 0, which OpenTimebase sees to when it fills the list.
double Seconds(const Timebase& t) {
    return static_cast<double>(t.p) / static_cast<double>(t.q);
}

// A packet's unit as a symbol and what it measures, with its flags ("DC").
Unit UnitOfPacket(const sr_datafeed_analog& analog) {
    Unit unit;
    // The flags are cleared in copies, so the symbol comes out without them and the packet itself
    // stays as the driver sent it. They are added to the meaning below instead.
    sr_analog_meaning bare = *analog.meaning;
    bare.mqflags = static_cast<sr_mqflag>(0);
    sr_datafeed_analog plain = analog;
    plain.meaning = &bare;
    char* text = nullptr;
    if (sr_analog_unit_to_string(&plain, &text) == SR_OK && text) {
        unit.symbol = text;
        // Strips leading blanks; a text of blanks alone becomes empty.
        unit.symbol.erase(0, unit.symbol.find_first_not_of(' '));
    }
    g_free(text);
    if (const sr_key_info* mq = sr_key_info_get(SR_KEY_MQ, analog.meaning->mq)) {
        unit.meaning = mq->id;
    }
    // The flags are one bit each and are looked up singly, the names being joined by spaces after
    // the quantity, as in "voltage DC". A bit libsigrok has no name for is passed over.
    const auto flags = static_cast<uint64_t>(analog.meaning->mqflags);
    for (int bit = 0; bit < 64; ++bit) {
        const uint64_t flag = uint64_t{1} << bit;
        if (flags & flag) {
            if (const sr_key_info* f =
                    sr_key_info_get(SR_KEY_MQFLAGS, static_cast<uint32_t>(flag))) {
                unit.meaning += (unit.meaning.empty() ? "" : " ") + std::string(f->name);
            }
        }
    }
    return unit;
}

// The listing's line of a device: what it is, its driver, its connection
// and its analog channels.
std::string Description(const sr_dev_inst* sdi, const sr_dev_driver* driver, int* analog) {
    // The running count also decides on the comma, so it has to be raised after the name is added.
    std::string channels;
    *analog = 0;
    for (GSList* c = sr_dev_inst_channels_get(sdi); c; c = c->next) {
        const auto* channel = static_cast<const sr_channel*>(c->data);
        if (channel->type == SR_CHANNEL_ANALOG) {
            channels += (*analog == 0 ? "" : ", ") + Quote(channel->name);
            ++*analog;
        }
    }
    const char* conn = sr_dev_inst_connid_get(sdi);
    std::string what;
    for (const char* part : {sr_dev_inst_vendor_get(sdi), sr_dev_inst_model_get(sdi)}) {
        if (part && *part) {
            what += (what.empty() ? "" : " ") + Quote(part);
        }
    }
    // A device that gives neither vendor nor model goes by its driver's long name.
    return (what.empty() ? std::string(driver->longname) : what) + " (driver " + driver->name +
           "), connection " + (conn && *conn ? Quote(conn) : std::string("none")) + ", " +
           std::to_string(*analog) + " analog channel" + (*analog == 1 ? "" : "s") + ": " +
           channels;
}

// Runs once, as a source of the session's own loop, so the stop falls between driver callbacks and
// not inside one.
gboolean StopSoon(gpointer session) {
    sr_session_stop(static_cast<sr_session*>(session));
    return G_SOURCE_REMOVE;
}

} // namespace

std::vector<Listed> Device::Scan(sr_context* context) {
    std::vector<Listed> out;
    for (sr_dev_driver** d = sr_driver_list(context); d && *d; ++d) {
        sr_dev_driver* driver = *d;
        // A driver that already has a context is not initialised a second time. One that fails to
        // initialise is left out, and the listing goes on.
        if (!driver->context && sr_driver_init(context, driver) != SR_OK) {
            continue;
        }
        if (!SamplesAtARate(driver)) {
            continue;
        }
        // Without options a driver reports just what it can find by itself.
        GSList* found = sr_driver_scan(driver, nullptr);
        for (GSList* l = found; l; l = l->next) {
            auto* sdi = static_cast<sr_dev_inst*>(l->data);
            int analog = 0;
            std::string description = Description(sdi, driver, &analog);
            // Only what AioInit takes: analog channels, a rate and a sample
            // limit that can be set (or a timebase and a frame limit).
            if (analog == 0 || CannotRunAsAsked(sdi, driver->name).code != 0) {
                continue;
            }
            const char* conn = sr_dev_inst_connid_get(sdi);
            Listed listed{driver->name, std::move(description)};
            // The connection is added only where the driver takes it as a scan option, because the
            // listed name is meant to be accepted by Open, which refuses options a driver does not
            // offer.
            if (conn && *conn && Offers(driver, SR_CONF_CONN)) {
                listed.name += ":conn=" + std::string(conn);
            }
            out.push_back(std::move(listed));
        }
        // The list cells are the caller's to free; the devices remain with their driver.
        g_slist_free(found);
    }
    return out;
}

Listed Device::Describe(const std::string& name) const {
    int analog = 0;
    return {name, Description(sdi_, sr_dev_inst_driver_get(sdi_), &analog)};
}

Failure Device::Open(sr_context* context, const std::string& name, std::unique_ptr<Device>* out) {
    const std::vector<std::string> parts = Split(name, ':');
    sr_dev_driver* driver = nullptr;
    for (sr_dev_driver** d = sr_driver_list(context); d && *d; ++d) {
        // The driver's name has to match exactly, case included.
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
    // Parsing can fail with some options already in the list, so they are freed on this path as
    // well as after the scan.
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
    // Where the scan finds several devices the first is taken; a conn= option narrows the choice.
    auto* sdi = static_cast<sr_dev_inst*>(found->data);
    g_slist_free(found);
    // From here an early return destroys the Device. Its destructor closes the libsigrok device
    // only when context_ is set, so one that was not opened yet is not closed.
    std::unique_ptr<Device> device(new Device(sdi));
    if (device->analog_.empty()) {
        return {err::kNoAnalogChannel, "\"" + Quote(name) + "\" (" + kExamples + ")"};
    }
    if (Failure f = CannotRunAsAsked(sdi, name); f.code != 0) {
        return f;
    }
    // Taken before the open, so that the sockets the driver opens can be told from those the
    // process already had.
    const std::set<ino_t> before = SocketInodes();
    const int r = sr_dev_open(sdi);
    if (r != SR_OK) {
        device->sdi_ = nullptr;
        return SigrokFailure(r, "sr_dev_open \"" + Quote(name) + "\"");
    }
    // Setting the context marks the device as open, and the destructor closes it from now on, also
    // when OpenTimebase fails below.
    device->context_ = context;
    device->sockets_ = SocketsOpenedSince(before, ConnPort(name));
    BoundWaits(device->sockets_);
    if (Timebased(sdi)) {
        if (Failure f = device->OpenTimebase(); f.code != 0) {
            return f;
        }
    }
    *out = std::move(device);
    return {};
}

// The timebases, the divisions, and the points of one frame as the device
// computes its rate from them; the data source Live where there is one, for
// a frame of the screen's points at the rate reported.
Failure Device::OpenTimebase() {
    timebased_ = true;
    // CannotRunAsAsked has passed by now, so a device without a sample limit has a frame limit.
    frames_ = !Settable(sdi_, SR_CONF_LIMIT_SAMPLES);
    const std::vector<std::string> sources = DataSources(sdi_);
    // Chosen before the rate is read, since the points of a frame are worked out from the rate
    // reported under this source.
    if (std::find(sources.begin(), sources.end(), "Live") != sources.end()) {
        if (Failure f = SetDataSource(sdi_, "Live"); f.code != 0) {
            return f;
        }
    }
    GVariant* list = nullptr;
    if (sr_config_list(sr_dev_inst_driver_get(sdi_), sdi_, nullptr, SR_CONF_TIMEBASE, &list) ==
            SR_OK &&
        list) {
        GVariantIter iter;
        g_variant_iter_init(&iter, list);
        guint64 p = 0;
        guint64 q = 0;
        while (g_variant_iter_next(&iter, "(tt)", &p, &q)) {
            // Zero terms are dropped because the timebases are later divided and put through a
            // logarithm.
            if (p > 0 && q > 0) {
                timebases_.push_back({p, q});
            }
        }
        g_variant_unref(list);
    }
    GVariant* now = Get(sdi_, SR_CONF_TIMEBASE);
    GVariant* hdiv = Get(sdi_, SR_CONF_NUM_HDIV);
    uint64_t rate = 0;
    // A numerator of 0 stands for a timebase that could not be read and is refused below.
    Timebase current{0, 1};
    if (now && g_variant_is_of_type(now, G_VARIANT_TYPE("(tt)"))) {
        g_variant_get(now, "(tt)", &current.p, &current.q);
    }
    if (hdiv && g_variant_is_of_type(hdiv, G_VARIANT_TYPE_INT32)) {
        hdiv_ = g_variant_get_int32(hdiv);
    }
    for (GVariant* v : {now, hdiv}) {
        if (v) {
            g_variant_unref(v);
        }
    }
    // GetRate comes last and leaves in rate the rate of the current timebase, which the frame
    // computation below starts from.
    if (timebases_.empty() || current.p == 0 || hdiv_ <= 0 || !GetRate(sdi_, &rate)) {
        return {err::kFixedRate, "timebase, num_hdiv, samplerate (\"" +
                                     Quote(sr_dev_inst_driver_get(sdi_)->name) +
                                     "\": タイムベースと分割数とサンプリングレートを読めません)"};
    }
    timebase_ = 0;
    // The index of the current timebase is the entry with the closest ratio, so 1/1000 and
    // 1000/1000000 count as the same.
    for (std::size_t i = 0; i < timebases_.size(); ++i) {
        if (std::fabs(std::log(Seconds(timebases_[i]) / Seconds(current))) <
            std::fabs(std::log(Seconds(timebases_[timebase_]) / Seconds(current)))) {
            timebase_ = i;
        }
    }
    // The device rounds its rate down to a whole hertz, so the points are
    // the least whole number at or above rate x frame time, where that time
    // is below half a second (the rounding then hides less than half a
    // point). A slower timebase's frame is measured at the slowest timebase
    // faster than that, and the timebase is set back.
    double frame = Seconds(current) * hdiv_;
    // With 12 divisions, 50 ms per division makes a frame of 0.6 s, too long to measure; 20 ms
    // makes 0.24 s and is picked as the longest one under the limit.
    if (frame >= 0.5) {
        std::size_t fast = timebases_.size();
        for (std::size_t i = 0; i < timebases_.size(); ++i) {
            const double t = Seconds(timebases_[i]) * hdiv_;
            if (t < 0.5 && (fast == timebases_.size() || t > Seconds(timebases_[fast]) * hdiv_)) {
                fast = i;
            }
        }
        // Takes the rate read while setting the timebase back, so that rate keeps the one measured
        // at the fast timebase.
        uint64_t back = 0;
        if (fast == timebases_.size()) {
            return {err::kFixedRate,
                    "timebase (1 フレームが 0.5 s 未満のタイムベースがありません)"};
        }
        if (Failure f = SetTimebaseAt(fast, &rate); f.code != 0) {
            return f;
        }
        frame = Seconds(timebases_[fast]) * hdiv_;
        if (Failure f = SetTimebaseAt(timebase_, &back); f.code != 0) {
            return f;
        }
    }
    // With 14 divisions of 5 ms and 1200 points the true rate is 17142.86 Hz, reported as 17142;
    // times 0.07 s that is 1199.94, and rounding up restores 1200. The factor just below 1 keeps a
    // product that lands a hair above a whole number from becoming one point too many.
    framePoints_ =
        static_cast<int64_t>(std::ceil(static_cast<double>(rate) * frame * (1.0 - 1e-9)));
    return {};
}

// Zero without a timebase, which leaves Watch with kLinkSeconds alone. It takes no lock because
// Watch calls it with mutex_ held, and SetTimebase does not change timebase_ during a run.
double Device::FrameSeconds() const {
    return timebased_ ? Seconds(timebases_[timebase_]) * hdiv_ : 0.0;
}

// Moves the device but not timebase_: the caller records the index once it decides to keep it. The
// rate is read back from the device and not computed.
Failure Device::SetTimebaseAt(std::size_t index, uint64_t* rate) {
    ClearSigrokLog();
    const Timebase& t = timebases_[index];
    const int r = sr_config_set(sdi_, nullptr, SR_CONF_TIMEBASE, g_variant_new("(tt)", t.p, t.q));
    if (r != SR_OK) {
        return SigrokFailure(r, "timebase " + std::to_string(t.p) + "/" + std::to_string(t.q));
    }
    if (!GetRate(sdi_, rate)) {
        return {err::kSigrok, "samplerate"};
    }
    return {};
}

// The timebase whose frame gives the interval: points over the frame's time
// as the device computes it, within tolerance of the rate it then reports.
// Otherwise the intervals the device reports around it are named, and the
// timebase set before is set again.
Failure Device::SetTimebase(float microseconds) {
    // Unlike a sample rate, which can be stored for the next run, a timebase goes to the device at
    // once, so it is refused during a run.
    if (Running()) {
        return {err::kRunning, ""};
    }
    const double us = static_cast<double>(microseconds);
    // The expected interval in µs is frame time over points: 5 ms times 14 divisions over 1200
    // points is 58.3333 µs.
    auto predicted = [&](std::size_t i) {
        return Seconds(timebases_[i]) * hdiv_ / static_cast<double>(framePoints_) * 1e6;
    };
    std::size_t best = 0;
    for (std::size_t i = 1; i < timebases_.size(); ++i) {
        // Distance is measured as a ratio, which suits timebases spread over decades: for 3 µs, 2
        // µs is closer than 5 µs, as 1.5 is less than 1.67.
        if (std::fabs(std::log(predicted(i) / us)) < std::fabs(std::log(predicted(best) / us))) {
            best = i;
        }
    }
    uint64_t rate = 0;
    if (Failure f = SetTimebaseAt(best, &rate); f.code != 0) {
        return f;
    }
    // The reported rate decides, not the prediction: 17142 Hz is 58.3363 µs, and a request has to
    // match that.
    if (WithinTolerance(rate, us)) {
        timebase_ = best;
        return {};
    }
    uint64_t slower = 0;
    uint64_t faster = 0;
    const double wanted = 1e6 / us;
    // Keeps the closest rate on each side of the wanted one, with 0 for a side that has none yet.
    auto consider = [&](uint64_t r) {
        if (static_cast<double>(r) < wanted && r > slower) {
            slower = r;
        } else if (static_cast<double>(r) > wanted && (faster == 0 || r < faster)) {
            faster = r;
        }
    };
    consider(rate);
    // For best 0 the subtraction wraps to the largest size_t, and the bounds check drops it along
    // with an index past the end. A neighbour the device refuses is not offered.
    for (std::size_t j : {best - 1, best + 1}) {
        if (j < timebases_.size() && SetTimebaseAt(j, &rate).code == 0) {
            consider(rate);
        }
    }
    // The probing left the device at another timebase; this returns it to the one timebase_ still
    // names.
    if (Failure f = SetTimebaseAt(timebase_, &rate); f.code != 0) {
        return f;
    }
    return NoSuchInterval(microseconds, Nearest(slower, faster));
}

// Why no source of the device holds more than Live's frame: each other one
// that reports no rate is named.
std::string Device::WhyNoDeeperMemory() const {
    std::string names;
    // Each source is really selected on the device to see whether it reports a rate, so this
    // belongs outside a run. Sources that do report one are not named.
    for (const std::string& source : DataSources(sdi_)) {
        if (source == "Live" || SetDataSource(sdi_, source).code != 0) {
            continue;
        }
        uint64_t rate = 0;
        if (!GetRate(sdi_, &rate)) {
            names += (names.empty() ? "" : ", ") + Quote(source);
        }
    }
    // Back to the source framePoints_ was measured with, whatever the loop selected last.
    SetDataSource(sdi_, "Live");
    return names.empty()
               ? ""
               : "; " + names + " ではデバイスがサンプリングレートを報告しないため使えません";
}

// A run of a timebase device is one frame: a count beyond its points would
// join frames whose samples are not one time axis.
Failure Device::FrameHolds(int32_t samples) const {
    // With 1200 points a count of 1200 passes and 1201 fails. Start asks again after SetStopTimes
    // has, because ResetDevice sets its default count without this check.
    if (!timebased_ || samples <= framePoints_) {
        return {};
    }
    return {err::kBeyondFrame, std::to_string(samples) + " (1 フレームは最大 " +
                                   std::to_string(framePoints_) + " サンプル" +
                                   WhyNoDeeperMemory() + ")"};
}

// The order of the analog channels in libsigrok's list becomes the channel number used by
// SetChannel and UnitOf. The pointers are borrowed from the device.
Device::Device(sr_dev_inst* sdi) : sdi_(sdi) {
    for (GSList* l = sr_dev_inst_channels_get(sdi); l; l = l->next) {
        auto* channel = static_cast<sr_channel*>(l->data);
        if (channel->type == SR_CHANNEL_ANALOG) {
            analog_.push_back(channel);
        }
    }
}

// The session uses the device, so it has to end before the device is closed.
Device::~Device() {
    EndSession();
    if (sdi_ && context_) {
        sr_dev_close(sdi_);
    }
}

void Device::ResetProcess() {
    // Done before taking the lock: it joins the session thread, which needs mutex_ to finish.
    EndSession();
    std::lock_guard lock(mutex_);
    samples_.Reset(0, 0);
    ended_ = {};
}

// The index is the analog channel's number, not its position among the enabled ones, and must lie
// within units_. A unit stays empty until a packet of that channel arrives after Start.
Unit Device::UnitOf(int channel) const {
    std::lock_guard lock(mutex_);
    return units_[static_cast<std::size_t>(channel)];
}

void Device::ResetDevice() {
    ResetProcess();
    enabled_ = {};
    // 0 means no interval was asked for, and ApplySettings then leaves the device's rate as it is.
    rate_ = 0;
    stopTimes_ = 1000;
}

Failure Device::SetChannel(int channel, bool enabled) {
    // Only enabling is checked against the channels present. The choice reaches the device at the
    // next Start.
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
    // Infinity, NaN, zero and negative values are stopped here, because the code below divides by
    // the interval and takes its logarithm.
    if (!std::isfinite(microseconds) || !(microseconds > 0.0f)) {
        return {err::kBadInterval, Format("%g µs", static_cast<double>(microseconds))};
    }
    if (timebased_) {
        return SetTimebase(microseconds);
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
        // A device that lists no rates gets the nearest whole hertz and may still refuse it when
        // it is set.
        rate = static_cast<uint64_t>(std::llround(1e6 / static_cast<double>(microseconds)));
    }
    if (failure.code != 0) {
        return failure;
    }
    // Rounding gave 0 Hz, as it does for 3 s; no neighbour is known to suggest.
    if (rate == 0) {
        return NoSuchInterval(microseconds, "");
    }
    rate_ = rate;
    // During a run the rate is only stored; Start applies it to the next one.
    return Running() ? Failure{} : ApplySettings();
}

Failure Device::SetStopTimes(int32_t samples) {
    if (samples < 1) {
        return {err::kBadStopTimes, std::to_string(samples)};
    }
    if (Failure f = FrameHolds(samples); f.code != 0) {
        return f;
    }
    stopTimes_ = samples;
    // As with the interval, a run in progress keeps the limit it was started with.
    return Running() ? Failure{} : ApplySettings();
}

Failure Device::ApplySettings() {
    ClearSigrokLog();
    // A timebase device already has its rate from SetTimebaseAt, and its rate cannot be set.
    if (rate_ != 0 && !timebased_) {
        const int r = sr_config_set(sdi_, nullptr, SR_CONF_SAMPLERATE, g_variant_new_uint64(rate_));
        if (r != SR_OK) {
            return SigrokFailure(r, "samplerate " + std::to_string(rate_) + " Hz");
        }
    }
    // The device delivers a whole frame here, so the stop count is kept by samples_ filling up,
    // not by the device.
    if (frames_) {
        const int r = sr_config_set(sdi_, nullptr, SR_CONF_LIMIT_FRAMES, g_variant_new_uint64(1));
        return r == SR_OK ? Failure{} : SigrokFailure(r, "limit_frames 1");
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
    // A run that ended by itself still leaves its session and a thread to join. The lock is
    // released first because EndSession takes it.
    EndSession();
    std::vector<sr_channel*> positions;
    for (std::size_t n = 0; n < analog_.size(); ++n) {
        // The place in positions becomes the sample column: with channels 0 and 2 enabled, channel
        // 2 is column 1.
        if (n < enabled_.size() && enabled_[n]) {
            positions.push_back(analog_[n]);
        }
    }
    if (positions.empty()) {
        return {err::kNoChannel, ""};
    }
    if (Failure f = FrameHolds(stopTimes_); f.code != 0) {
        return f;
    }
    // Walks the device's full channel list, so logic channels and analog ones left out are
    // switched off as well.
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
        // The run's state is cleared before the session starts, since a driver may send packets
        // from within sr_session_start. For the same reason the lock is not held across that call,
        // as OnPacket takes it.
        std::lock_guard lock(mutex_);
        positions_ = positions;
        samples_.Reset(static_cast<int>(positions.size()), stopTimes_);
        frozen_ = false;
        ended_ = {};
        units_ = {};
        heard_ = BytesReceived(sockets_);
        packets_ = 0;
        heardAt_ = std::chrono::steady_clock::now();
    }
    ClearSigrokLog();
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
        // Silence is watched only where the driver opened sockets, ten times a second. The context
        // holds its own reference to the source, so ours can go at once.
        if (!sockets_.empty()) {
            GSource* watch = g_timeout_source_new(100);
            g_source_set_callback(watch, &Device::Watch, this, nullptr);
            g_source_attach(watch, loop_);
            g_source_unref(watch);
        }
        // libsigrok attaches its sources to the context that is the thread's default while the
        // session starts, so it is pushed just for that call.
        g_main_context_push_thread_default(loop_);
        r = sr_session_start(session_);
        g_main_context_pop_thread_default(loop_);
    }
    if (r != SR_OK) {
        Failure f = SigrokFailure(r, "sr_session_start");
        // Clears up whichever part was built; there is no thread to join yet.
        EndSession();
        return f;
    }
    {
        // Has to come before the thread exists: a short run could otherwise set running_ to false
        // first and have it overwritten with true for good.
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    thread_ = std::thread(&Device::RunSession, this);
    return {};
}

// On the session thread, between the driver's own callbacks: a link that
// brought nothing for the frame's time and kLinkSeconds more ends the run.
gboolean Device::Watch(gpointer self) {
    auto* d = static_cast<Device*>(self);
    std::lock_guard lock(d->mutex_);
    // The run is already ending, so its silence means nothing.
    if (d->frozen_) {
        return G_SOURCE_REMOVE;
    }
    // Bytes and packets are added up, so data that has not yet made a whole packet still counts as
    // a sign of life, and so does a packet without samples.
    const uint64_t heard = BytesReceived(d->sockets_) + d->packets_;
    const auto now = std::chrono::steady_clock::now();
    if (heard != d->heard_) {
        d->heard_ = heard;
        d->heardAt_ = now;
        return G_SOURCE_CONTINUE;
    }
    const double silent = std::chrono::duration<double>(now - d->heardAt_).count();
    // A device sends nothing while it fills a frame, so a frame of 0.24 s extends the allowed
    // silence by as much.
    if (silent <= kLinkSeconds + d->FrameSeconds()) {
        return G_SOURCE_CONTINUE;
    }
    const std::string said = LastSigrokMessage();
    d->ended_ = {err::kLinkLost, Format("%.1f s", silent) + " (" +
                                     std::to_string(d->samples_.Whole()) + " / " +
                                     std::to_string(d->stopTimes_) + " サンプル" +
                                     (said.empty() ? "" : "; " + said) + ")"};
    // Later packets are dropped, and RunSession will not report an early end on top of this
    // failure, even if Status has already collected it.
    d->frozen_ = true;
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, StopSoon, d->session_, nullptr);
    g_source_attach(source, d->loop_);
    g_source_unref(source);
    return G_SOURCE_REMOVE;
}

void Device::RunSession() {
    QuietPipeForThisThread();
    // Blocks until the session stops, without the lock, because the callbacks it runs take mutex_.
    const int r = sr_session_run(session_);
    std::lock_guard lock(mutex_);
    running_ = false;
    // A reason recorded during the run, such as a lost link or lack of memory, is more exact than
    // what could be said here.
    if (ended_.code != 0) {
        return;
    }
    // A run frozen with no failure was ended by Stop or by reaching its count. One that is neither
    // frozen nor full was ended by the driver.
    if (r != SR_OK) {
        ended_ = SigrokFailure(r, "sr_session_run");
    } else if (!frozen_ && !samples_.Full()) {
        // What libsigrok said of it, when the driver ended the run on a
        // failure of its own (a connection closed, an unreadable answer).
        const std::string said = LastSigrokMessage();
        ended_ = {err::kEndedEarly, std::to_string(samples_.Whole()) + " / " +
                                        std::to_string(stopTimes_) +
                                        (said.empty() ? "" : " (" + Quote(said, 160) + ")")};
    }
}

void Device::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (!running_) {
            return;
        }
        // Set before the session is told to stop, so packets still on their way are not added. The
        // lock is released before the call, and waiting for the thread is left to EndSession.
        frozen_ = true;
    }
    sr_session_stop(session_);
}

void Device::EndSession() {
    if (!session_) {
        return;
    }
    // The order matters: the thread has to be out of sr_session_run before the session is
    // destroyed, and the context is released after the session whose sources it holds. mutex_ must
    // not be held across the join, as RunSession takes it at its end.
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

// A failure is handed out once: a second call returns code 0 until another occurs. Both values are
// read under one lock, so they belong to the same moment.
Failure Device::Status(bool* busy) {
    std::lock_guard lock(mutex_);
    *busy = running_;
    Failure f = ended_;
    ended_ = {};
    return f;
}

// Runs under the lock so that TakeAnalog cannot append in the middle of the copy; it may be called
// during a run.
int32_t Device::Read(float* out, int32_t room) {
    std::lock_guard lock(mutex_);
    return static_cast<int32_t>(samples_.Read(out, room));
}

void Device::OnPacket(const sr_dev_inst*, const sr_datafeed_packet* packet, void* self) {
    auto* d = static_cast<Device*>(self);
    if (packet->type == SR_DF_ANALOG) {
        d->TakeAnalog(*static_cast<const sr_datafeed_analog*>(packet->payload));
    } else {
        // Packets without analog data carry nothing to keep but show Watch that the link is alive.
        std::lock_guard lock(d->mutex_);
        ++d->packets_;
    }
}

void Device::TakeAnalog(const sr_datafeed_analog& analog) {
    std::lock_guard lock(mutex_);
    // Counted even when the samples are dropped, as it stands for the link and not for the data.
    ++packets_;
    if (frozen_) {
        return;
    }
    const std::size_t width = g_slist_length(analog.meaning->channels);
    const std::size_t count = analog.num_samples;
    // The callback is called from C code, which an exception must not cross, so running out of
    // room ends the run with a failure instead.
    try {
        scratch_.resize(width * count);
        if (width == 0 || count == 0) {
            return;
        }
        const int r = sr_analog_to_float(&analog, scratch_.data());
        // A packet that cannot be converted ends the run: control passes on to the freezing below,
        // not to the return for a run still filling.
        if (r != SR_OK) {
            ended_ = SigrokFailure(r, "sr_analog_to_float");
        } else {
            // A packet of several channels holds them side by side per sample.
            std::size_t k = 0;
            const std::array<uint64_t, 3> meaning = {
                static_cast<uint64_t>(analog.meaning->mq),
                static_cast<uint64_t>(analog.meaning->unit),
                static_cast<uint64_t>(analog.meaning->mqflags)};
            // The unit's text is rebuilt only when quantity, unit or flags differ from the last
            // packet's, or while no symbol is known, which spares the lookups on a steady stream.
            if (meaning != meaningSeen_ || unitSeen_.symbol.empty()) {
                unitSeen_ = UnitOfPacket(analog);
                meaningSeen_ = meaning;
            }
            const Unit& unit = unitSeen_;
            for (GSList* l = analog.meaning->channels; l; l = l->next, ++k) {
                const auto n = std::find(analog_.begin(), analog_.end(), l->data);
                // Units are kept by analog channel number, up to kChannels of them, while samples
                // go by column among the enabled channels.
                if (n != analog_.end() && n - analog_.begin() < kChannels) {
                    units_[static_cast<std::size_t>(n - analog_.begin())] = unit;
                }
                // A packet may carry channels that were not asked for; k still advances past them
                // so that the offsets stay right.
                const auto at = std::find(positions_.begin(), positions_.end(), l->data);
                if (at != positions_.end()) {
                    // Channel k starts at offset k and steps by width: with two channels and three
                    // samples the buffer is a0 b0 a1 b1 a2 b2, and the second reads offsets 1, 3
                    // and 5.
                    samples_.Append(static_cast<int>(at - positions_.begin()), scratch_.data() + k,
                                    count, width);
                }
            }
            // More is wanted, so the session goes on; a full buffer falls through to the stop.
            if (!samples_.Full()) {
                return;
            }
        }
    } catch (const std::bad_alloc&) {
        ended_ = {err::kNoMemory, std::to_string(samples_.Whole()) + " サンプル"};
    } catch (const Samples::HeldTooMuch& held) {
        // The shift turns bytes into whole MiB: 1073741824 gives 1024.
        ended_ = {err::kHeldTooMuch, std::to_string(held.bytes >> 20) + " MiB, " +
                                         std::to_string(samples_.Whole()) + " サンプル"};
    }
    // Enough taken, or nothing more can be: the session ends at its next turn,
    // outside the driver's own call.
    frozen_ = true;
    // Attached to the session's own context, so StopSoon runs on the session thread once this
    // callback has returned and released mutex_.
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, StopSoon, session_, nullptr);
    g_source_attach(source, loop_);
    g_source_unref(source);
}

} // namespace srcaio
