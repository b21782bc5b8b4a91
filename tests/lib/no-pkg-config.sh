#!/bin/sh
# Stands in for installed.sh where pkg-config is missing: the library's C
# programs are compiled with the flags pkg-config gives, so they are skipped.
echo "skipped: pkg-config is not installed (Debian: pkg-config); the library's C programs are not built"
exit 77
