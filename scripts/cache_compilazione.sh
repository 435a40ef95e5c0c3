# Sourced by the build scripts: when ccache is installed, every build folder
# of this checkout compiles through it, keyed on paths relative to the
# sources, so that a build folder configured alike (the package's release
# build beside the plain one) reuses what the other compiled.
# Sets LANCIATORE to the cmake arguments (empty without ccache).
LANCIATORE=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-10G}
  LANCIATORE=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
