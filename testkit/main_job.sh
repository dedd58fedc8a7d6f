#!/usr/bin/env bash
# The main job: generates a 5-second 1280x720 clip with a stereo AC-3 track, has ZovCore (driven by the parent test
# client zov_demo) encode the video to H.264, decode the AC-3 to PCM and encode the PCM to AAC, then shows what came
# out as ffprobe sees it and muxes the results into one playable file.
set -euo pipefail
build="${1:?usage: main_job.sh <build folder> [output folder]}"
out="${2:-$(pwd)/out}"
width=1280 height=720 fps=25 seconds=5
mkdir -p "$out"

echo "== Generating the sample (${seconds} s, ${width}x${height} at ${fps} fps, stereo AC-3 at 48 kHz) in $out"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=${width}x${height}:rate=${fps}" -t "$seconds" \
  -pix_fmt yuv420p -f rawvideo "$out/sample.i420"
# The engine takes YV12 (Y, then V, then U): swap the chroma planes of every I420 frame.
python3 - "$out/sample.i420" "$out/sample.yv12" "$width" "$height" <<'PY'
import sys
src, dst, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
luma, chroma = w * h, (w // 2) * (h // 2)
with open(src, "rb") as i, open(dst, "wb") as o:
    while frame := i.read(luma + 2 * chroma):
        o.write(frame[:luma] + frame[luma + chroma:] + frame[luma:luma + chroma])
PY
ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=${seconds}" \
  -f lavfi -i "sine=frequency=660:sample_rate=48000:duration=${seconds}" \
  -filter_complex "[0:a][1:a]join=inputs=2:channel_layout=stereo" -c:a ac3 -b:a 192k "$out/sample.ac3"

echo "== Transcoding through ZovCore"
ZOV_CORE_PATH="$build/engine/ZovCore" "$build/testkit/main_job/zov_demo" "$out" "$width" "$height" "$fps"

echo "== What came out"
probe() { ffprobe -v error -show_entries "$2" -of default=nw=1 "$1" | paste -sd' ' -; }
echo "video.h264: $(stat -c %s "$out/video.h264") bytes; $(ffprobe -v error -f h264 -count_frames -select_streams v:0 \
  -show_entries stream=codec_name,profile,width,height,nb_read_frames -of default=nw=1 "$out/video.h264" | paste -sd' ' -)"
video_kbps=$(( $(stat -c %s "$out/video.h264") * 8 / seconds / 1000 ))
echo "            ${video_kbps} kbit/s over ${seconds} s"
echo "audio.pcm:  $(stat -c %s "$out/audio.pcm") bytes of 32-bit float stereo at 48 kHz" \
     "($(( $(stat -c %s "$out/audio.pcm") / 8 )) samples per channel)"
echo "audio.aac:  $(stat -c %s "$out/audio.aac") bytes; $(probe "$out/audio.aac" stream=codec_name,profile,sample_rate,channels)"

ffmpeg -v error -y -framerate "$fps" -f h264 -i "$out/video.h264" -i "$out/audio.aac" -c copy "$out/demo.mp4"
echo "demo.mp4:   $(probe "$out/demo.mp4" format=duration,bit_rate)"
echo "Done: play $out/demo.mp4"
