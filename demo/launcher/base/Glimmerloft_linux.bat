#!/bin/sh
# Starts Glimmerloft, Tidewell's companion, from the drive it lies on.
cd "$(dirname "$0")" || exit 1
exec java -cp Tidewell.jar com.tidewell.glimmerloft.Main "$@"
