#!/usr/bin/env bash
# Makes every release file in dist/: the Debian package (from build/, built
# first if needed), the Windows archive, the static Linux archives for
# x86_64 and aarch64, the container image made of those two (an OCI
# archive), and SHA256SUMS over them all. The files are rebuilt
# each run; the dependency prefixes come from the cache when they can.
source "$(dirname "$0")/lib.sh"
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh >/dev/null
if [ ! -e build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build -j"${JOBS:-$(nproc)}" --target bucketcull compressed_docs >&2

rm -rf dist
mkdir -p dist
(cd build && cpack -G DEB -B "$PWD/../dist" >&2)
for target in x86_64-w64-mingw32 x86_64-linux-gnu aarch64-linux-gnu; do
  bash scripts/build-target.sh "$target" --pack dist >/dev/null
done
rm -rf dist/_CPack_Packages
# The container image of both static programs, named as their archives.
amd64=$(echo dist/bucketcull-*-linux-x86_64.tar.gz) arm64=$(echo dist/bucketcull-*-linux-aarch64.tar.gz)
bash scripts/build-image.sh "${amd64%-linux-x86_64.tar.gz}-oci.tar" "$amd64" "$arm64" >/dev/null
(cd dist && sha256sum -- *.deb *.zip *.tar.gz *-oci.tar > SHA256SUMS)
ls dist/*
