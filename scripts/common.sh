# Shared set-up of the scripts: make sure the Debian packages are there,
# configure and build with CMake, start a private Xvfb.
# Sourced, not run; expects ROOT to be the project's top folder.

# Packages the demo needs to build and run.
DEMO_PACKAGES="cmake make g++ pkg-config freeglut3-dev libglu1-mesa-dev libgl1-mesa-dev libgl1-mesa-dri
libepoxy-dev"
# Packages the tests, the fuzzer, the peers and the benchmarks need on top.
TEST_PACKAGES="libgtest-dev libbenchmark-dev xvfb xauth xdotool clang libclang-rt-14-dev
imagemagick python3 python3-pil netpbm libstb-dev valgrind clang-format"

# ensure_packages <package>...: install what is missing through apt-get,
# as root or through sudo; otherwise print the one line to run and fail.
ensure_packages() {
    local missing="" pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed"; then
            missing="$missing $pkg"
        fi
    done
    [ -z "$missing" ] && return 0
    echo "Installing missing packages:$missing"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
            sudo="sudo"
        else
            echo "Please install the missing packages first:" >&2
            echo "  sudo apt-get install -y$missing" >&2
            return 1
        fi
    fi
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
        $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
}

# The one configuration of build/, shared by scripts/demo, scripts/lab and
# scripts/gallery so that going from one to another rebuilds nothing: no
# tests (their tree is build-test/), tools on, no per-frame GL checks.
PROGRAM_OPTIONS="-DFROSTLINGS_TESTS=OFF -DFROSTLINGS_TOOLS=ON -DFROSTLINGS_BENCH=OFF
-DFROSTLINGS_GL_CHECKS=OFF -DFROSTLINGS_SANITIZE=OFF"
# The configuration of build-test/, shared by scripts/test and scripts/soak:
# tests, tools and benchmarks compiled, per-frame GL checks and the frame gate.
TEST_OPTIONS="-DFROSTLINGS_TESTS=ON -DFROSTLINGS_TOOLS=ON -DFROSTLINGS_BENCH=ON
-DFROSTLINGS_GL_CHECKS=ON -DFROSTLINGS_SANITIZE=OFF"

# build_tree <build dir> <what> <targets> <cmake option>...: configures the
# tree below ROOT and builds <targets> (names separated by spaces, or "all")
# with one line of output. Both steps write to <build dir>/build.log, whose
# tail is shown, with its path, when either fails.
build_tree() {
    local dir="$ROOT/$1" what="$2" targets="$3"
    shift 3
    local log="$dir/build.log"
    local target_option=()
    [ "$targets" = all ] || target_option=(--target $targets)
    mkdir -p "$dir"
    echo "building $what (log: $log)…"
    if ! { cmake -S "$ROOT" -B "$dir" "$@" &&
        cmake --build "$dir" --parallel "$(nproc)" "${target_option[@]}"; } >"$log" 2>&1; then
        echo "building $what failed; the end of $log:" >&2
        tail -n 40 "$log" >&2
        return 1
    fi
}

# ensure_display: when DISPLAY is unset, starts a private Xvfb for the rest
# of the calling script (the server picks a free display and writes its
# number; -noreset keeps it up between clients) and exports DISPLAY.
# Pair it with stop_display in the caller's EXIT trap.
ensure_display() {
    [ -n "${DISPLAY:-}" ] && return 0
    local display_file
    display_file="$(mktemp)"
    Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$display_file" 2>/dev/null &
    XVFB_PID=$!
    for _ in $(seq 100); do
        [ -s "$display_file" ] && break
        sleep 0.1
    done
    if [ ! -s "$display_file" ]; then
        echo "Xvfb did not start" >&2
        rm -f "$display_file"
        return 1
    fi
    export DISPLAY=":$(head -n 1 "$display_file")"
    rm -f "$display_file"
    echo "== started Xvfb on $DISPLAY"
}

# stop_display: stops the Xvfb that ensure_display started, if any.
stop_display() {
    if [ -n "${XVFB_PID:-}" ]; then
        kill "$XVFB_PID" 2>/dev/null || true
    fi
}
