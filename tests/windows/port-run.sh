#!/usr/bin/env bash
# cmake/wine-run.sh with COM9 on with-port.py's pseudo-terminal, as the WINE-RUN of with-display.sh:
#   port-run.sh PREFIX PROGRAM.exe [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/with-port.py" "$here/../../cmake/wine-run.sh" "$@"
