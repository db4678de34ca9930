#!/usr/bin/env bash
# The whole tool in one go, on this machine only: builds if needed, starts a
# local S3 (moto_server) on a free loopback port, fills a bucket with a few
# thousand realistic keys, shows a dry run, purges, shows what is left, and
# stops the server it started. Nothing goes beyond 127.0.0.1: the endpoint is
# explicit, the credentials are throwaway, the instance metadata service is off.
source "$(dirname "$0")/lib.sh"
cd "$(dirname "$0")/.."

build_dir="${BUILD_DIR:-build}"
jobs="${JOBS:-$(nproc)}"

bash scripts/install-deps.sh
if ! python3 -c 'import boto3, moto' 2>/dev/null || ! command -v moto_server >/dev/null; then
  fail "the demo needs python3 with boto3 and moto (moto_server): pip install 'moto[server]' boto3"
fi

echo "== Building ($build_dir)"
cmake -S . -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j"$jobs" --target bucketcull >/dev/null
bin="$build_dir/bucketcull"

# Throwaway credentials and no shared AWS files: nothing of the user's account
# is read or used. No proxy either: every request stays on loopback.
workdir="$(mktemp -d)"
at_exit 'rm -rf "$workdir"'
export AWS_ACCESS_KEY_ID=demo AWS_SECRET_ACCESS_KEY=demo-secret
export AWS_EC2_METADATA_DISABLED=true
export AWS_CONFIG_FILE="$workdir/config" AWS_SHARED_CREDENTIALS_FILE="$workdir/credentials"
unset AWS_PROFILE AWS_SESSION_TOKEN AWS_CONTAINER_CREDENTIALS_RELATIVE_URI AWS_CONTAINER_CREDENTIALS_FULL_URI
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1
region=us-east-1
bucket=demo-bucket

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')"
endpoint="http://127.0.0.1:$port"

echo "== Starting moto_server on $endpoint"
moto_server -H 127.0.0.1 -p "$port" >"$workdir/moto.log" 2>&1 &
moto_pid=$!
at_exit 'kill "$moto_pid" 2>/dev/null; wait "$moto_pid" 2>/dev/null'

python3 - "$port" <<'EOF'
import socket, sys, time
deadline = time.monotonic() + 30
while True:
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1).close()
        break
    except OSError:
        if time.monotonic() > deadline:
            sys.exit("moto_server did not start")
        time.sleep(0.1)
EOF

echo "== Filling s3://$bucket (boto3, about half a minute)"
python3 - "$endpoint" "$region" "$bucket" <<'EOF'
import sys
from concurrent.futures import ThreadPoolExecutor

import boto3
from botocore.config import Config

endpoint, region, bucket = sys.argv[1:4]
s3 = boto3.client("s3", endpoint_url=endpoint, region_name=region,
                  config=Config(s3={"addressing_style": "path"}, max_pool_connections=16))
s3.create_bucket(Bucket=bucket)

keys = []
for day in range(1, 11):
    for host in range(1, 5):
        for part in range(50):
            keys.append("logs/2024/05/%02d/host-%02d/part-%04d.json.gz" % (day, host, part))
        keys.append("logs/2024/05/%02d/host-%02d/upload-%d.json.gz.tmp" % (day, host, day * host))
for n in range(300):
    keys.append("images/2024/%02d/IMG_%04d.jpg" % (n % 12 + 1, 1000 + n))
for day in range(1, 31):
    keys.append("backups/db-2024-05-%02d.sql.gz" % day)

def put(key):
    s3.put_object(Bucket=bucket, Key=key, Body=b"x" * (len(key) * 37 % 4096))

with ThreadPoolExecutor(16) as pool:
    list(pool.map(put, keys))
print("%d objects uploaded" % len(keys))
EOF

prefix="logs/2024/05/"
regex='^logs/2024/05/0[1-6]/|\.tmp$'
common=(--endpoint "$endpoint" --region "$region" --bucket "$bucket")

# Long listings are cut to their first and last lines here; the tool prints them all.
shorten() { awk '{ line[NR] = $0 } END { for (i = 1; i <= NR; i++) if (i <= 4 || i > NR - 4) print line[i]; else if (i == 5) print "  ... (" NR - 8 " more lines)" }'; }

echo
echo "== Dry run: $bin ${common[*]} --prefix '$prefix' --regex '$regex'"
"$bin" "${common[@]}" --prefix "$prefix" --regex "$regex" | shorten

echo
echo "== Purge: the same with --actually-delete-objects"
"$bin" "${common[@]}" --prefix "$prefix" --regex "$regex" --actually-delete-objects | shorten

echo
echo "== What is left"
python3 - "$endpoint" "$region" "$bucket" <<'EOF'
import collections, sys

import boto3
from botocore.config import Config

endpoint, region, bucket = sys.argv[1:4]
s3 = boto3.client("s3", endpoint_url=endpoint, region_name=region,
                  config=Config(s3={"addressing_style": "path"}))
counts = collections.Counter()
for page in s3.get_paginator("list_objects_v2").paginate(Bucket=bucket):
    for o in page.get("Contents", []):
        parts = o["Key"].split("/")
        counts["/".join(parts[:4]) + "/" if parts[0] == "logs" else parts[0] + "/"] += 1
for prefix, n in sorted(counts.items()):
    print("%5d  %s" % (n, prefix))
print("%5d  in all" % sum(counts.values()))
EOF
echo
echo "== Dry run again: nothing left to match"
"$bin" "${common[@]}" --prefix "$prefix" --regex "$regex"
