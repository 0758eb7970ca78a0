#!/bin/sh
# Trains the eight smile and blink tables from ../shared/data, as committed:
#   tools/smileblink/train_tables.sh [BUILD_DIR] [THREADS]
# BUILD_DIR (default build/default) must hold the default preset's tools.
# Everything it writes goes to BUILD_DIR/train/: the face list, the patches,
# the checkpoints (a run that stops goes on from the last finished stage
# when started again), the logs, the tables (.bin and .cpp) and their
# manifests, and the held-out ratings through the engines. Copy each
# TABLE.cpp to smileblink/haarlike_model_TABLE.cpp and each manifest into
# tools/smileblink/tables/.
# Runs for an hour or more; start it with nohup.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/default}
threads=${2:-8}
data=$root/../shared/data
closed=$root/tools/smileblink/closed_eyes.txt
unclear=$root/tools/smileblink/unclear_eyes.txt
tools=$build/tools/smileblink
out=$build/train
mkdir -p "$out/patches" "$out/tables"
run() { echo "== $*"; nice "$@"; }

[ -s "$out/faces.txt" ] || run "$tools/zk_smileblink_facelist" "$data" "$out/faces.txt" --threads "$threads"
[ -s "$out/patches/faces.txt" ] ||
  run "$tools/zk_smileblink_cut" "$data" "$out/faces.txt" "$out/patches" --closed "$closed" --unclear "$unclear" --threads "$threads"
train() {
  table=$1
  shift
  [ -s "$out/tables/$table.report" ] && return 0
  run "$tools/zk_smileblink_train" "$table" "$out/patches" "$out/tables" --threads "$threads" "$@" \
    >> "$out/tables/$table.log" 2>&1
  [ -s "$out/tables/$table.report" ] || [ $# -gt 0 ]
}
# smile27, smile28 and smile30 start from smile26's first stages.
train smile26
for t in smile27 smile28 smile30 kid_smile side_mouth; do train "$t"; done
# The eye scan's pre-filter (the closed-eye table's first two stages) comes
# first: the open-eye table learns from the windows it lets through.
train eye_close --stages 2
# Both eye tables' later stage thresholds are raised after training, as
# chosen on the validation faces through the blink engine
# (tools/smileblink/tables/eye_thresholds.txt); the open-eye table keeps
# 0.99 of its target windows per stage, and a closed eye where it looks
# starts with ten times another negative's weight.
openargs="--hit 0.99 --hard-weight 10 --shift 0-9:1000000"
closeargs="--shift 2-10:1600000"
# shellcheck disable=SC2086
train eye_open $openargs
# shellcheck disable=SC2086
train eye_close $closeargs
for t in eye_close eye_open smile26 smile27 smile28 smile30 kid_smile side_mouth; do
  args="$t PATCHES OUT --threads $threads"
  after=
  case $t in
    eye_open) args="$args $openargs"; after="--after $root/tools/smileblink/tables/eye_thresholds.txt" ;;
    eye_close) args="$args $closeargs"; after="--after $root/tools/smileblink/tables/eye_thresholds.txt" ;;
  esac
  # shellcheck disable=SC2086
  /usr/bin/python3 "$root/tools/smileblink/manifest.py" "$t" "$data" "$out/tables" "$out/tables/$t.manifest" \
    --closed "$closed" --unclear "$unclear" --command "tools/smileblink/train_tables.sh (zk_smileblink_train $args)" $after
done
run "$tools/zk_smileblink_ratesets" "$data" "$out/patches/faces.txt" "$out/tables/rated-heldout.txt" \
  --tables "$out/tables" --threads "$threads" > "$out/tables/rated-heldout.summary"
