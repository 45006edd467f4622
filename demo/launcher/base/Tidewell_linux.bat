#!/bin/sh
# Starts the Tidewell launcher from the drive it lies on.
cd "$(dirname "$0")" || exit 1
exec java -jar Tidewell.jar "$@"
