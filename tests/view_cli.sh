#!/usr/bin/env bash
# view_cli.sh EXE: the program's view and plot commands as a real process
# runs them, with no display and no Qt platform chosen: plot makes its
# picture offscreen and says nothing else, also of a capture with a time
# column and exact values; SVG and PDF parse as such, any other extension is
# refused and nothing written, --dpi scales the pixels; view says there is
# no display; each failure names the file (and line) with its own status;
# --help lists the statuses; a FIFO, an output that is the input and a
# reader gone are refused or said.
set -uo pipefail
exe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect STATUS PATTERN ARGS...: EXE ARGS ends with STATUS, without DISPLAY
# or QT_QPA_PLATFORM, and its output (standard output and error) matches.
expect() {
    local want=$1 pattern=$2
    shift 2
    local out status
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 30 "$exe" "$@" 2>&1)
    status=$?
    if [[ $status -ne $want || ! $out =~ $pattern ]]; then
        echo "FAIL: $*: status $status (want $want), output: $out"
        failures=$((failures + 1))
    else
        echo "ok: $*"
    fi
}

printf 'CH0,CH2,\r\n0.100,-2.500\r\n12.346,-0.000\r\n' >"$work/good.csv"
printf 'CH0,CH2,\r\n0.100,-2.500\r\n12.346\r\n' >"$work/short.csv"
printf 'CH0,\r\n0.100\r\n0.2' >"$work/cut.csv"

expect 0 '^$' plot "$work/good.csv" --output "$work/good.png" --size 400x300
if [[ $(head -c 8 "$work/good.png" | od -An -tx1 | tr -d ' \n') != 89504e470d0a1a0a ]]; then
    echo "FAIL: $work/good.png is no PNG"
    failures=$((failures + 1))
fi
expect 0 'cut.csv:3: the last line has no line end' plot "$work/cut.csv" --output "$work/cut.png"
expect 0 'Commands:.*vellobrin view .*vellobrin plot .*Usage: vellobrin view FILE.*Usage: vellobrin plot FILE' --help
expect 0 '^$' capture --device AIO000 --channels 0,3 --interval 1 --count 3000 --time --exact \
    --output "$work/capture.csv" --quiet
expect 0 '^$' plot "$work/capture.csv" --output "$work/capture.png"
[[ -s $work/capture.png ]] || {
    echo "FAIL: no picture of the capture"
    failures=$((failures + 1))
}
# The picture's format by its name or --format; SVG and PDF as their own
# tools read them, and no other name gets PNG bytes.
expect 0 '^$' plot "$work/capture.csv" --output "$work/capture.svg" --channels 3 --from 1ms --to 2ms
if ! xmllint --noout "$work/capture.svg" || ! grep -q '<svg' "$work/capture.svg"; then
    echo "FAIL: capture.svg is no SVG"
    failures=$((failures + 1))
fi
expect 0 '^$' plot "$work/capture.csv" --output "$work/capture.pdf" --overlay
if ! pdfinfo "$work/capture.pdf" | grep -q '^Pages: *1$'; then
    echo "FAIL: capture.pdf is no PDF of one page"
    failures=$((failures + 1))
fi
expect 0 '^$' plot "$work/capture.csv" --output "$work/picture.data" --format pdf
[[ $(head -c 5 "$work/picture.data") == %PDF- ]] || {
    echo "FAIL: --format pdf wrote no PDF"
    failures=$((failures + 1))
}
for refused in a.jpg a.svg.txt a.PNG.gz noextension .png/x; do
    expect 2 'chosen by the extension .png, .svg or .pdf, or by --format png\|svg\|pdf' \
        plot "$work/good.csv" --output "$work/$refused"
    [[ ! -e $work/$refused ]] || {
        echo "FAIL: $refused was written"
        failures=$((failures + 1))
    }
done
expect 0 '^$' plot "$work/good.csv" --output "$work/upper.PNG" --size 400x300 --dpi 192
if ! file "$work/upper.PNG" | grep -q 'PNG image data, 800 x 600'; then
    echo "FAIL: --dpi 192 of 400x300 is not 800x600: $(file "$work/upper.PNG")"
    failures=$((failures + 1))
fi
expect 2 '--dpi "5000": expected a whole number from 24 to 1200' plot "$work/good.csv" --output "$work/d.png" --dpi 5000
expect 2 '--format "gif": expected png, svg or pdf' plot "$work/good.csv" --output "$work/d.png" --format gif
expect 2 'no channel "7" in the file \(it has CH0, CH2\)' plot "$work/good.csv" --output "$work/d.png" --channels 0,7
expect 2 '--from 1ms: expected a row number' plot "$work/good.csv" --output "$work/d.png" --from 1ms
expect 2 '--from and --to hold no rows' plot "$work/good.csv" --output "$work/d.png" --from 1 --to 1
expect 2 '--lanes and --overlay exclude each other' plot "$work/good.csv" --output "$work/d.png" --lanes --overlay
expect 0 'Exit status:.* 2 .* 4 .* 6 .* 7 ' plot --help
expect 0 'Exit status:.* 5 .* 6 .* 7 .* 8 ' view --help
expect 2 'unknown option --width' plot "$work/good.csv" --width 3
expect 4 'nowhere/x.png: cannot be written: No such file or directory' \
    plot "$work/good.csv" --output "$work/nowhere/x.png"
expect 6 'missing.csv: cannot be read: No such file or directory' plot "$work/missing.csv" --output "$work/m.png"
expect 7 'short.csv:3: 1 fields where the header has 2' plot "$work/short.csv" --output "$work/s.png"
expect 8 'no display to show the window on \(DISPLAY is not set\)' view "$work/good.csv"
# A FIFO is refused before it is opened for reading, which would wait for a
# writer for good.
mkfifo "$work/fifo"
expect 6 'fifo: cannot be read: a FIFO' plot "$work/fifo" --output "$work/fifo.png"
# A 5 GiB sparse file, with a header or without, is refused after a look at
# its first MiB (the timeout would end a scan of all of it).
truncate -s 5G "$work/sparse.csv"
expect 7 'sparse.csv:1: the first line is longer than 1 MiB' plot "$work/sparse.csv" --output "$work/sp.png"
printf 'CH0,\r\n1.000\r\n' >"$work/holed.csv"
truncate -s 5G "$work/holed.csv"
expect 7 'holed.csv:3: a line longer than 1 MiB' plot "$work/holed.csv" --output "$work/sp.png"
rm -f "$work/sparse.csv" "$work/holed.csv"
# The picture never replaces the file it is of, whatever the spelling; the
# file stays as it was.
cp "$work/good.csv" "$work/kept.csv"
ln -s good.csv "$work/link.csv"
ln "$work/good.csv" "$work/hard.csv"
for same in "$work/good.csv" "$work/./good.csv" "$work/link.csv" "$work/hard.csv"; do
    expect 2 'is the file to plot' plot "$work/good.csv" --output "$same"
done
out=$(env -u DISPLAY -u QT_QPA_PLATFORM "$exe" plot "$work/good.csv" --output - 2>&1 >>"$work/good.csv")
status=$?
if [[ $status -ne 2 || $out != *'is the file to plot'* ]]; then
    echo "FAIL: plot --output - appended to its own file: status $status, output: $out"
    failures=$((failures + 1))
fi
cmp -s "$work/good.csv" "$work/kept.csv" || {
    echo "FAIL: plot changed the file it plotted"
    failures=$((failures + 1))
}
# A reader that has gone: status 4 and a message, not death by SIGPIPE (141).
out=$(python3 -c '
import os, subprocess, sys
r, w = os.pipe()
os.close(r)
p = subprocess.run(sys.argv[1:], stdout=w, stderr=subprocess.PIPE, env={"PATH": os.environ["PATH"]})
print(p.returncode, p.stderr.decode().strip())' "$exe" plot "$work/good.csv" --output -)
if [[ $out != '4 vellobrin plot: standard output: cannot be written: Broken pipe' ]]; then
    echo "FAIL: plot to a closed pipe: $out"
    failures=$((failures + 1))
else
    echo "ok: plot to a closed pipe"
fi
# A display named but not there: said as such, not Qt's abort.
out=$(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:7321 timeout 30 "$exe" view "$work/good.csv" 2>&1)
status=$?
if [[ $status -ne 8 || $out != *'cannot open DISPLAY :7321'* ]]; then
    echo "FAIL: view with DISPLAY=:7321: status $status (want 8), output: $out"
    failures=$((failures + 1))
else
    echo "ok: view with DISPLAY=:7321"
fi
exit $((failures > 0))
