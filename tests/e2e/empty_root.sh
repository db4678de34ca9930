#!/bin/sh
# Starts a program in a root made for it (bubblewrap), to show that it needs
# nothing of the system: the root holds only the program, at its own path,
# /etc/hosts, a CA bundle where Fedora, RHEL and Amazon Linux keep theirs,
# and the folder BUCKETCULL_ROOT_TMP names, the suite's temporary folder,
# where the tests write the files the program reads (it is /tmp there too).
# No shared library, no NSS module, no /etc/passwd, no /usr, /dev nor /proc.
# The network is the caller's.
#
# The bundle is the file BUCKETCULL_SYSTEM_ROOTS names, else this machine's;
# set and empty, there is none. /etc/hosts is the file BUCKETCULL_ROOT_HOSTS
# names, else this machine's; there is an /etc/resolv.conf only when
# BUCKETCULL_ROOT_RESOLV names one.
# Usage: empty_root.sh PROGRAM [ARGUMENT...]
set -eu
program=$1
shift
temp=${BUCKETCULL_ROOT_TMP:?the folder to share}
roots=${BUCKETCULL_SYSTEM_ROOTS-/etc/ssl/certs/ca-certificates.crt}
hosts=${BUCKETCULL_ROOT_HOSTS:-/etc/hosts}
resolv=${BUCKETCULL_ROOT_RESOLV:-}
# Later mounts hide what earlier ones put below them: the program comes
# after /tmp, since a build folder may itself lie below /tmp.
exec bwrap --die-with-parent --chdir / \
  --bind "$temp" /tmp --bind "$temp" "$temp" \
  --ro-bind "$hosts" /etc/hosts \
  ${resolv:+--ro-bind "$resolv" /etc/resolv.conf} \
  ${roots:+--ro-bind "$roots" /etc/pki/tls/certs/ca-bundle.crt} \
  --ro-bind "$program" "$program" \
  -- "$program" "$@"
