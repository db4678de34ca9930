#!/usr/bin/env python3
"""The script a user would write instead of bucketcull, for comparison: the
boto3 paginator, re.search on each key, delete_objects in batches of 1000 in
quiet mode, and the same lines on standard output.

    python3 peer_boto3.py --endpoint http://127.0.0.1:PORT --bucket b --regex X [--delete]
"""

import argparse
import re
import sys

import boto3
from botocore.config import Config


def size_text(total):
    units = ["KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB"]
    if total <= 1024:
        return "%d B" % total
    value, unit = total, None
    for i in range(len(units) - 1, -1, -1):
        if total > 1 << (10 * (i + 1)):
            value, unit = float(total) / (1 << (10 * (i + 1))), units[i]
            break
    return "%.2f %s" % (value, unit)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--endpoint", required=True)
    parser.add_argument("--region", default="us-east-1")
    parser.add_argument("--bucket", required=True)
    parser.add_argument("--prefix")
    parser.add_argument("--regex")
    parser.add_argument("--delete", action="store_true")
    args = parser.parse_args()

    s3 = boto3.client("s3", endpoint_url=args.endpoint, region_name=args.region,
                      config=Config(s3={"addressing_style": "path"}))
    pattern = re.compile(args.regex) if args.regex is not None else None
    listing = {"Bucket": args.bucket}
    if args.prefix is not None:
        listing["Prefix"] = args.prefix

    matched = []
    total = 0
    for page in s3.get_paginator("list_objects_v2").paginate(**listing):
        for obj in page.get("Contents", []):
            key = obj["Key"]
            if pattern is not None and not pattern.search(key):
                continue
            print("Matched: " + key)
            total += obj.get("Size", 0)
            matched.append(key)

    if matched:
        print("Matched %d objects (%s)" % (len(matched), size_text(total)))
    else:
        print("No objects found in bucket " + args.bucket)
    if not args.delete:
        return 0

    for start in range(0, len(matched), 1000):
        batch = matched[start:start + 1000]
        sys.stdout.write("Deleting %d objects (out of %d remaining)..."
                         % (len(batch), len(matched) - start))
        answer = s3.delete_objects(Bucket=args.bucket, Delete={
            "Objects": [{"Key": k} for k in batch], "Quiet": True})
        if answer.get("Errors"):
            print(" failed.")
            for error in answer["Errors"]:
                print(error.get("Message") or error.get("Code") or "Unknown error",
                      file=sys.stderr)
            return 1
        print(" done.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
