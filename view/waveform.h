// What a picture shows: the channels' names and pyramid, where the samples
// can be read again for a close look, and what the x axis counts.
#ifndef VELLOBRIN_VIEW_WAVEFORM_H
#define VELLOBRIN_VIEW_WAVEFORM_H

#include "acquisition/held_data.h"
#include "view/envelope.h"
#include "view/raw_samples.h"

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

struct Waveform {
    std::vector<std::string> names;
    Envelope envelope;
    std::shared_ptr<const RawSamples> raw; // none: the pyramid alone
    // Seconds from one row to the next; 0 when unknown, and the x axis then
    // counts rows (of a file) or samples (held).
    double secondsPerRow = 0.0;
    std::string rowUnit = "row";
    std::string valueUnit = "V"; // the y axis's label: the channels' units
    std::string caption;         // the picture's title line; may be empty

    int Channels() const { return static_cast<int>(names.size()); }
    int64_t Rows() const { return envelope.Rows(); }

    // One pair per pixel column for rows [x0, x1) over width columns, channel
    // after channel (channels x width). Closer than the pyramid's finest
    // scale the rows themselves are read, when they still can be; a column
    // narrower than a row shows the row it lies in.
    void Columns(double x0, double x1, int width, std::vector<MinMax>* out) const;
};

// A saved file as read for a picture: the picture, or what went wrong, and
// what was drawn despite.
struct FileWaveform {
    std::shared_ptr<Waveform> waveform; // set when read
    std::string message;                // what went wrong, by file and line
    std::vector<std::string> warnings;  // what was drawn despite
    bool metadata = false;              // the record was used
};

// The held samples, channel names by position (too few: numbered from 1).
// The pyramid is built here, on the caller's thread; the buffer is read
// again only while someone else still holds it, so the picture never keeps a
// replaced buffer alive. Nothing when asked to stop first.
std::shared_ptr<Waveform> WaveformFromHeld(const HeldDataPtr& data, std::vector<std::string> names,
                                           std::stop_token stop = {});

// The names the dialog's save puts in its header for the ticked channels:
// CHn for each tick that is exactly 1.
std::vector<std::string> TickedChannelNames(const int32_t (&ticks)[4]);

#endif
