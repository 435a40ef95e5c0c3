#!/usr/bin/env bash
# Coverage-guided fuzzing of the parsers that outside bytes reach, with
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer (Debian's clang).
# Usage: bash scripts/fuzz.sh SECONDS [TARGET...]
#   SECONDS  how long each target runs (one after the other)
#   TARGET   fuzz_apri_pdf fuzz_apri_immagine fuzz_richiesta fuzz_cookie
#            fuzz_risposta_modello fuzz_righe_testo fuzz_manifesto fuzz_record
#            fuzz_config (all when none)
# Each target's corpus starts from the inputs kept in test/fuzz/<target>/
# (and, for the drawing intake, the real drawings of ../shared/disegni) and
# grows in build-fuzz/corpus/<target>/; a crash, leak or input slower than
# one second stops the target and is written to build-fuzz/artefatti/<target>/,
# its line printed at the end (with FUZZ_FILI above 1 a slow input is
# written there and the target goes on). A crash found is fixed in the code and its
# input kept in test/fuzz/<target>/regressioni/, which the normal test
# command replays (fuzz_ripeti_<target>). FUZZ_FILI (default 1) runs that
# many fuzzing processes per target (-fork); FUZZ_SENZA_BUILD=1 runs what
# build-fuzz holds, for several runs of this script side by side;
# FUZZ_SENZA_REALI=1 leaves the real drawings out of the intake's seeds and
# FUZZ_MAX_LEN sets the longest input; FUZZ_CORPUS names another corpus
# folder. The intake's targets keep their jobs in TMPDIR (/dev/shm when
# there is one) and run libvips without its vector code.
set -euo pipefail
cd "$(dirname "$0")/.."
secondi=${1:?uso: fuzz.sh SECONDI [BERSAGLIO...]}
shift
TUTTI=(fuzz_apri_pdf fuzz_apri_immagine fuzz_richiesta fuzz_cookie fuzz_risposta_modello fuzz_righe_testo fuzz_manifesto
  fuzz_record fuzz_config)
bersagli=("$@")
[ ${#bersagli[@]} -eq 0 ] && bersagli=("${TUTTI[@]}")
fili=${FUZZ_FILI:-1}
cartella=build-fuzz

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
lanciatore=()
command -v ccache >/dev/null && lanciatore=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if [ -z "${FUZZ_SENZA_BUILD:-}" ]; then
CC=clang CXX=clang++ cmake -S . -B "$cartella" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPENTRAFIL_FUZZ=ON \
  -DPENTRAFIL_BENCH=OFF "${lanciatore[@]}" \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$cartella" -j "${FUZZ_LAVORI:-4}" --target "${bersagli[@]}"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/test/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
riassunto=()
for b in "${bersagli[@]}"; do
  corpus=${FUZZ_CORPUS:-$cartella/corpus/$b}
  artefatti=$cartella/artefatti/$b
  mkdir -p "$corpus" "$artefatti"
  # -max_len: a drawing's first 64 KB reach every decoder's header and first
  # rows; the other parsers read requests, replies and files of a few KB.
  lunghezza=16384
  limite=1
  perdite=1
  semi=(test/fuzz/"$b")
  case $b in
  fuzz_apri_pdf) estensioni=(pdf) ;;
  fuzz_apri_immagine) estensioni=(png jpg tif) ;;
  *) estensioni=() ;;
  esac
  if [ ${#estensioni[@]} -gt 0 ]; then
    [ -d /dev/shm ] && export TMPDIR=/dev/shm
    # libvips compiles vector code for every new resampling (a few ms under
    # the sanitizers, more than the rest of a small input): its plain C path.
    export VIPS_NOVECTOR=1
    # Decoders and their threads keep memory past a run, so libFuzzer would
    # scan the whole heap for leaks after nearly every run (nine tenths of
    # the time): leaks are looked for once per corpus input at the end.
    perdite=0
    lunghezza=65536
    if [ -z "${FUZZ_SENZA_REALI:-}" ]; then
      # The real drawings' first bytes, behind the byte of the page choice.
      reali=$cartella/corpus/reali_$b
      mkdir -p "$reali"
      for e in "${estensioni[@]}"; do
        for f in ../shared/disegni/*."$e"; do
          [ -f "$f" ] || continue
          { printf '\x00'; head -c $((lunghezza - 1)) "$f"; } >"$reali/$(basename "$f")"
        done
      done
      semi+=("$reali")
    fi
  fi
  lunghezza=${FUZZ_MAX_LEN:-$lunghezza}
  registro=$cartella/artefatti/$b${FUZZ_CORPUS:+_$(basename "$FUZZ_CORPUS")}.log
  echo "== $b: $secondi s"
  esito=0
  parallelo=()
  [ "$fili" -gt 1 ] && parallelo=(-fork="$fili" -ignore_crashes=0 -ignore_ooms=0)
  opzioni_asan=$ASAN_OPTIONS
  # Without the per-run look, the check at each process's exit goes too.
  [ "$perdite" = 0 ] && opzioni_asan=${ASAN_OPTIONS/detect_leaks=1/detect_leaks=0}
  ASAN_OPTIONS=$opzioni_asan "$cartella/$b" -max_total_time="$secondi" -timeout="$limite" -rss_limit_mb=4096 -max_len="$lunghezza" \
    -detect_leaks="$perdite" "${parallelo[@]}" -print_final_stats=1 -print_funcs=0 -artifact_prefix="$artefatti/" \
    "$corpus" "${semi[@]}" >"$registro" 2>&1 || esito=$?
  if [ "$perdite" = 0 ] && [ "$esito" = 0 ]; then
    # Every input of the corpus once more, each looked at for leaks.
    "$cartella/$b" -runs=0 -timeout="$limite" -rss_limit_mb=4096 -detect_leaks=1 -artifact_prefix="$artefatti/" \
      "$corpus" >"$registro.perdite" 2>&1 || esito=$?
  fi
  # The totals: libFuzzer's final statistics, or with -fork the last status line.
  # (with -fork the statistics printed belong to the last inner process).
  if [ "$fili" -gt 1 ]; then
    esecuzioni=$( (grep -oE '^#[0-9]+:' "$registro" || true) | tail -1 | tr -d '#:')
  else
    esecuzioni=$( (grep -o 'stat::number_of_executed_units: *[0-9]*' "$registro" || true) | grep -o '[0-9]*$' | tail -1)
    [ -n "$esecuzioni" ] || esecuzioni=$( (grep -o '^#[0-9]*' "$registro" || true) | tail -1 | tr -d '#')
  fi
  trovati=$(find "$artefatti" -type f | wc -l)
  riassunto+=("$b: esecuzioni ${esecuzioni:-?}, corpus $(find "$corpus" -type f | wc -l) file, artefatti $trovati, uscita $esito")
done
printf '%s\n' "${riassunto[@]}"
