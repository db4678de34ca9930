#!/usr/bin/env bash
# Makes the container image of the static Linux programs: an OCI archive
# (OUTPUT) holding one image index, tagged with the version, for linux/amd64
# and linux/arm64, from their release archives (scripts/build-target.sh
# --pack). Each image has one layer: the program as /usr/local/bin/bucketcull,
# Debian's CA bundle where the program looks, /etc/passwd and /etc/group
# with the user nonroot (65532), a /tmp for the spill file, and the licences
# in /usr/share/doc/bucketcull/. It runs the program as that user, with no
# shell in the image. Built with umoci and skopeo: no container daemon, no
# network.
#
# The same commit and archives give the same bytes: every time is the
# commit's (SOURCE_DATE_EPOCH when set), entries are sorted, owners and modes
# are fixed, and nothing of this machine (names, paths, local CAs) goes in.
#
# Usage: build-image.sh OUTPUT.tar X86_64_ARCHIVE AARCH64_ARCHIVE
source "$(dirname "$0")/lib.sh"
(($# == 3)) || { echo "usage: $0 OUTPUT.tar X86_64_ARCHIVE AARCH64_ARCHIVE" >&2; exit 2; }
output=$(realpath -m -- "$1")
declare -A archives=([amd64]=$(realpath -- "$2") [arm64]=$(realpath -- "$3"))
cd "$(dirname "$0")/.."

ensure_packages umoci skopeo ca-certificates python3

version=$(sed -n 's/^project(bucketcull VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in CMakeLists.txt"
revision=$(git rev-parse HEAD)
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
created=$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)

work=$(mktemp -d "${TMPDIR:-/tmp}/bucketcull-image.XXXXXX")
at_exit 'rm -rf "$work"'

# Debian's bundle as its package makes it by default: every CA of the
# package, in the order of their names. The machine's own bundle may hold
# CAs added locally.
bundle=$work/ca-certificates.crt
LC_ALL=C ls /usr/share/ca-certificates/mozilla/*.crt | while read -r cert; do
  cat "$cert"
  [ -z "$(tail -c1 "$cert")" ] || echo
done >"$bundle"

layout=$work/layout
umoci init --layout "$layout"
for arch in amd64 arm64; do
  unpacked=$work/$arch
  mkdir "$unpacked"
  tar -xzf "${archives[$arch]}" -C "$unpacked" --strip-components=1
  [ -x "$unpacked/bin/bucketcull" ] || fail "${archives[$arch]} holds no bin/bucketcull"

  # The layer, written entry by entry: every owner, mode and time is set
  # here, none comes from the files.
  python3 - "$unpacked" "$bundle" "$epoch" "$work/$arch.tar" <<'EOF'
import os, sys, tarfile, io
unpacked, bundle, epoch, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
doc = os.path.join(unpacked, "share", "doc", "bucketcull")
entries = {}  # name in the layer -> (mode, uid, gid, bytes or None for a folder)

def folder(name, mode=0o755, owner=0):
    entries[name] = (mode, owner, owner, None)
    parent = os.path.dirname(name)
    if parent and parent not in entries:
        folder(parent)

def file(name, data, mode=0o644):
    folder(os.path.dirname(name))
    entries[name] = (mode, 0, 0, data)

def read(path):
    with open(path, "rb") as f:
        return f.read()

file("usr/local/bin/bucketcull", read(os.path.join(unpacked, "bin", "bucketcull")), 0o755)
file("etc/ssl/certs/ca-certificates.crt", read(bundle))
file("etc/passwd", b"root:x:0:0:root:/root:/sbin/nologin\n"
                   b"nonroot:x:65532:65532:nonroot:/home/nonroot:/sbin/nologin\n")
file("etc/group", b"root:x:0:\nnonroot:x:65532:\n")
folder("home/nonroot", 0o700, 65532)
folder("tmp", 0o1777)
file("usr/share/doc/bucketcull/LICENSE", read(os.path.join(doc, "LICENSE")))
file("usr/share/doc/bucketcull/copyright", read(os.path.join(doc, "copyright")))
for top, dirs, files in os.walk(os.path.join(doc, "licenses")):
    name = "usr/share/doc/bucketcull/" + os.path.relpath(top, doc)
    folder(name)
    for f in files:
        file(name + "/" + f, read(os.path.join(top, f)))
# The bundle's CAs come with their package's licence.
file("usr/share/doc/bucketcull/licenses/ca-certificates/copyright",
     read("/usr/share/doc/ca-certificates/copyright"))

with tarfile.open(out, "w", format=tarfile.PAX_FORMAT) as tar:
    for name in sorted(entries):
        mode, uid, gid, data = entries[name]
        info = tarfile.TarInfo(name)
        info.mode, info.uid, info.gid, info.mtime = mode, uid, gid, epoch
        info.uname = info.gname = ""
        if data is None:
            info.type = tarfile.DIRTYPE
            tar.addfile(info)
        else:
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
EOF

  image=$layout:$arch
  history=(--history.created "$created" --history.created_by scripts/build-image.sh)
  umoci new --image "$image"
  umoci raw add-layer --image "$image" "${history[@]}" "$work/$arch.tar"
  umoci config --image "$image" --no-history --created "$created" \
    --os linux --architecture "$arch" \
    --config.entrypoint /usr/local/bin/bucketcull --config.user 65532:65532 \
    --config.workingdir / --config.env PATH=/usr/local/bin \
    --config.label org.opencontainers.image.title=bucketcull \
    --config.label org.opencontainers.image.description="Deletes the objects of an S3 bucket whose keys match a regular expression" \
    --config.label org.opencontainers.image.version="$version" \
    --config.label org.opencontainers.image.revision="$revision" \
    --config.label org.opencontainers.image.created="$created" \
    --config.label org.opencontainers.image.source=https://bucketcull.org/ \
    --config.label org.opencontainers.image.licenses=Apache-2.0
done

# The index of the two images, tagged with the version: umoci keeps one
# manifest per tag, so the index is written here, beside them.
python3 - "$layout" "$version" <<'EOF'
import hashlib, json, os, sys
layout, version = sys.argv[1], sys.argv[2]
with open(os.path.join(layout, "index.json")) as f:
    tags = {m["annotations"]["org.opencontainers.image.ref.name"]: m for m in json.load(f)["manifests"]}

def blob(content):
    data = json.dumps(content, separators=(",", ":")).encode()
    digest = hashlib.sha256(data).hexdigest()
    with open(os.path.join(layout, "blobs", "sha256", digest), "wb") as f:
        f.write(data)
    return {"digest": "sha256:" + digest, "size": len(data)}

manifests = [{"mediaType": tags[arch]["mediaType"], "digest": tags[arch]["digest"],
              "size": tags[arch]["size"], "platform": {"architecture": arch, "os": "linux"}}
             for arch in ("amd64", "arm64")]
index = {"mediaType": "application/vnd.oci.image.index.v1+json",
         **blob({"schemaVersion": 2, "mediaType": "application/vnd.oci.image.index.v1+json",
                 "manifests": manifests}),
         "annotations": {"org.opencontainers.image.ref.name": version}}
with open(os.path.join(layout, "index.json"), "w") as f:
    json.dump({"schemaVersion": 2, "manifests": [index]}, f, separators=(",", ":"))
EOF

# skopeo reads the index and every image it names, checks every digest, and
# copies only those into a new layout, which is packed as the OCI archive.
policy=$work/policy.json
echo '{"default":[{"type":"insecureAcceptAnything"}]}' >"$policy"
skopeo --policy "$policy" copy --quiet --all --preserve-digests \
  "oci:$layout:$version" "oci:$work/archive:$version"
mkdir -p "$(dirname "$output")"
tar -C "$work/archive" --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner \
  --mode=u=rwX,go=rX --format=posix --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime \
  -cf "$output" oci-layout index.json blobs
echo "$output"
