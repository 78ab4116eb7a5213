#!/usr/bin/env bash
# tsan.sh: the CSV writer's tests and its ordered pool's, whose rows are formatted on worker threads,
# and the dialog's saves, whose handlers run at progress points while those
# threads format ahead, the command-line capture, which formats on the same
# threads in a process of its own, and the view's reader, which parses on
# every core, and its preview, whose pyramid is built on a thread of its own
# while the dialog goes on, and the window's measurements, made on a worker
# and on every core while the window goes on, built and run under ThreadSanitizer in a build of
# their own. The real file chooser is left out: Qt's own threads behind it
# are not built for ThreadSanitizer, which reports their work as races.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-tsan"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLOBRIN_WERROR=ON \
    -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_C_FLAGS=-fsanitize=thread \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
cmake --build "$build" -j "$(nproc)" --target csv_writer_test ordered_pool_test save_test capture_save_test vellobrin \
    view_reader_test view_picture_test view_instrument_test
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 QT_QPA_PLATFORM=offscreen \
    "$build/tests/csv_writer_test" --gtest_brief=1
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    "$build/tests/ordered_pool_test" --gtest_brief=1
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 QT_QPA_PLATFORM=offscreen \
    "$build/tests/save_test" --gtest_brief=1 --gtest_filter='-*TheRealChooser*'
# The capture formats on the same threads, in a process of its own.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 QT_QPA_PLATFORM=offscreen \
    "$build/tests/capture_save_test" --gtest_brief=1
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 QT_QPA_PLATFORM=offscreen \
    "$build/tests/view_reader_test" --gtest_brief=1 \
    --gtest_filter='-*TheThreeDecimalTextReadsAsFromCharsDoesEverywhere*'
# (that one reads every three-decimal text on one thread: nothing for this
# run to find, and minutes of it)
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 QT_QPA_PLATFORM=offscreen \
    "$build/tests/view_picture_test" --gtest_brief=1 --gtest_filter='*Preview*'
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 QT_QPA_PLATFORM=offscreen \
    "$build/tests/view_instrument_test" --gtest_brief=1 --gtest_filter='*Keys*:*ScreenReader*:Measurements.*'
