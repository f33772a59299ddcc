#!/usr/bin/env bash
# The chunk jobs of tools/lumvek-cluster as a Slurm job array: array task i
# runs line i of a jobs list (a LumvekChunk command line for one chunk, with
# absolute paths into the shared work folder). tools/lumvek-slurm-submit
# prepares the list, submits this array and the join after it:
#
#   tools/lumvek-slurm-submit -k 256 --job-memory 3000 --work /shared/w in.ply out.lv
#
# If some task failed, the join names the chunks not built; the same
# command again builds just those and joins.
#SBATCH --job-name=lumvek-chunk
#SBATCH --cpus-per-task=4
#SBATCH --mem=4G
#SBATCH --output=lumvek-chunk-%A_%a.out
set -euo pipefail
jobs=${1:-jobs.txt}
task=${SLURM_ARRAY_TASK_ID:?run this with sbatch --array=1-N}
line=$(sed -n "${task}p" "$jobs")
if [ -z "$line" ]; then
    echo "lumvek-slurm: $jobs has no line $task" >&2
    exit 1
fi
# LumvekChunk uses as many threads as the task was given.
export LUMVEK_THREADS=${SLURM_CPUS_PER_TASK:-1}
echo "lumvek-slurm: task $task: $line"
exec bash -c "$line"
