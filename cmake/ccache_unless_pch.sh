#!/bin/sh
# The compiler launcher: runs the compile through ccache ($1), except the compile of a
# precompiled header. A header precompiled in one checkout holds that checkout's paths,
# and a cache shared between checkouts (paths hashed relative to each) would hand it to
# another, whose sources then include the same headers twice under two names.
ccache=$1
shift
for arg in "$@"; do
  case "$arg" in
    *.gch) exec "$@" ;;
  esac
done
exec "$ccache" "$@"
