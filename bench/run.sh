#!/bin/sh
# Builds the benchmarks and measures, on a 1 GB file of random bytes in a scratch folder:
#   1. SHA-512 throughput of EngineManager::sha512 against `openssl dgst -sha512`;
#   2. a download from a local server with FileDownloader against `curl -s -o`, and the
#      peak resident memory the download adds.
# and, on generated trees in the same scratch folder:
#   3. Paths::size of 20,000 files in 200 folders against `du -s --block-size=1`;
#   4. ImportChecker::missingCount of a 20,000-asset project against `find -type f`;
#   5. Play to launch on that project against starting the engine script directly;
#   6. log lines per second through ManagedProcess and the LogStore against `seq | cat`,
#      and one endless line of 1 GB the same way against `cat`, with the peak memory it adds;
#   7. a first Play of the demo game (tools/mirror.py, Debian's headless engine) with the
#      launcher's flushes to the disk against the same Play with those calls skipped;
#   8. the largest event-loop stall and the GUI thread's CPU time of the real window while
#      a child floods the log and while one prints a steady 2,000 lines per second, against
#      the same window with no output;
#   9. start to the first frame of the window, under Xvfb with openbox, against a bare
#      Qt Widgets window (one QLabel), and against the window's content made of plain
#      widgets with nothing behind them, started by turns;
#  10. the import step of an Update of a project of 3,000 images after one changed script
#      against the import step of its first install (Debian's headless engine);
#  11. the launcher's resident memory after a first Play and Stop against after a Play and
#      Stop of the installed game.
# Usage: bench/run.sh [BUILD_DIR]   (default: build/ in the repository)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=${1:-$repo/build}

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target sha512_bench download_bench \
    folder_size_bench asset_count_bench play_launch_bench first_play_bench log_throughput_bench \
    endless_line_bench ui_log_bench startup_bench update_import_bench flow_memory_bench

scratch=$(mktemp -d "${TMPDIR:-/tmp}/lv-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM

file="$scratch/random-1G.bin"
head -c 1000000000 /dev/urandom >"$file"

"$build/bench/sha512_bench" "$file" 3
"$build/bench/download_bench" "$file" "$scratch" 2
rm -f "$file"

"$build/bench/folder_size_bench" "$scratch" 5
"$build/bench/asset_count_bench" "$scratch" 5
"$build/bench/play_launch_bench" "$scratch" 5
"$build/bench/first_play_bench" "$scratch" 5
"$build/bench/log_throughput_bench" 3
"$build/bench/endless_line_bench" 3
"$build/bench/ui_log_bench"
"$build/bench/startup_bench" "$scratch" 9
"$build/bench/update_import_bench" "$scratch" 3000
"$build/bench/flow_memory_bench" "$scratch"
