#!/usr/bin/env bash
# Installs the build and test dependencies from Debian's packages, only when
# something is missing: quick when everything is already there.
source "$(dirname "$0")/lib.sh"

packages=(
  cmake g++ make pkg-config
  libcurl4-openssl-dev libssl-dev libre2-dev nlohmann-json3-dev libexpat1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 openssl nginx iproute2 util-linux time
  groff-base man-db dpkg-dev bash-completion lintian
  clang-19 libclang-rt-19-dev
  ceph-mon ceph-osd radosgw
  umoci skopeo ca-certificates  # the container image: scripts/build-image.sh
)
# Node.js and npm run s3rver, the second S3 implementation of the tests; a
# Node.js from elsewhere (with its own npm) serves as well as Debian's.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi
ensure_packages "${packages[@]}"

# The end-to-end tests and the demo use the machine's python3 with boto3 and moto.
if ! python3 -c 'import boto3, moto' 2>/dev/null; then
  echo "warning: python3 lacks boto3/moto; the tests against moto will be skipped" >&2
fi

# s3rver, pinned by tests/e2e/s3rver/package-lock.json, installed into that
# folder only (never globally), and again only when the lock file changed.
s3rver_dir="$(dirname "$0")/../tests/e2e/s3rver"
if ! cmp -s "$s3rver_dir/package-lock.json" "$s3rver_dir/node_modules/.installed-lock.json" 2>/dev/null; then
  echo "Installing s3rver into $s3rver_dir"
  (cd "$s3rver_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null &&
    cp package-lock.json node_modules/.installed-lock.json)
fi
