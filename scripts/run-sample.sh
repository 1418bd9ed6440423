#!/usr/bin/env bash
# Sets up (Debian packages), builds and runs the sample program against a simulated camera.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target quorvex_sample
mkdir -p recordings
./build/bin/quorvex_sample recordings
