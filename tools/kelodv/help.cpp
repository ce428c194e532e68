// Help texts: every option of every command, with an example.
#include <cstdio>

#include "commands.h"
#include "options.h"
#include "report.h"

namespace kelodv::tool {
namespace {

constexpr const char* kOverview = R"(kelodv: decode, encode and inspect 25 Mbit/s DV video
(525/60 4:1:1 "DV25 NTSC 411", 625/50 4:1:1 "DV25 PAL 411", 625/50 4:2:0 "DV25 PAL 420").

usage: kelodv [--cpu LEVEL] COMMAND [OPTIONS]

commands:
  info FILE.dv [--json]         what a raw DV file holds, damage per frame
  decode IN.dv -o OUT [...]     DV to Y4M, PNG or raw pixels
  encode IN -o OUT.dv [...]     Y4M, PNG or raw RGB to DV
  split IN.dv -o scene%03d.dv   a capture cut into its recordings
  demo [--out DIR]              encode and decode a synthetic test sequence
  kernels                       the processor features and the kernel routines
  help COMMAND                  every option of a command, with examples
  version, --version            the tool's and the library's version

--cpu LEVEL, before the command or among its options, picks the kernels:
native (default) uses every processor feature the codec has routines for;
reference turns them all off, running the reference kernels and the plain
segment coder, to rule out or compare against the accelerated code; sse2,
avx2 and avx512 stop at that instruction set (or below it, on a processor
without it). Decoded pictures are the same at every level; encoded frames
may differ slightly.

Files named "-" are standard input or output; binary output is not written
to a terminal. An output file appears only
when the command succeeds: it is written unseen in the target's folder and
put in place at the end, so a failed or killed run leaves the old file (or
none). A replaced file keeps its permissions; a symbolic link is followed
and stays a link; a FIFO or character device is written in place. An output
that is one of the command's inputs (also through a link), or that another
output of the command already names, is refused before anything is written.

Every command uses all cores by default and shows a progress line when
standard error is a terminal.
Exit status: 0 success; 1 problems in the input were reported (the rest was
processed and written); 2 usage error or nothing written.

examples:
  kelodv info tape.dv
  kelodv decode tape.dv -o tape.y4m
  ffmpeg -i in.mp4 -s 720x576 -f yuv4mpegpipe - | kelodv encode - -o out.dv
  kelodv demo --out kelodv-demo
  kelodv --cpu reference decode tape.dv -o tape.y4m
)";

constexpr const char* kInfo = R"(usage: kelodv info FILE.dv [--json] [--frames]

Reads every frame of a raw DV file and prints: frame count; format name;
video system; chroma format and rate; application ID; display aspect (4:3 or
16:9, from the VSC pack); how many video DIF blocks carry a nonzero STA (the
recorder's error or concealment mark); bytes skipped while resynchronising;
and every problem: blocks lost or rebuilt, STA-marked blocks, and frames that
cannot be decoded, with the reason. Frames are assembled block by block from
the DIF block IDs, so damage costs only the blocks it touches; the video
system is found from all of a frame's blocks. Problems also go to standard
error, one line each, and make the exit status 1; a summary line follows.
From the audio, VAUX and subcode packs it also gives the duration, the bit
rate, the field order, the audio of each channel pair, the timecode at the
start and end and every jump, the recording date and time at the start and
end and every new recording, and the frame ranges over which format, aspect,
field order and audio stay the same.

  --frames       also one line (or JSON record) per frame: its number, byte
                 offset, format, lost, repaired and damaged DIF blocks, the
                 macroblocks decode conceals (info decodes every frame for
                 these), STA marks by code, and why decode replaces it;
                 its timecode, recording date and time, aspect, audio
                 format and audio samples
  --conceal WHICH  lost (default) or all: as decode's, for that count
  --json         the same as a JSON object, for scripts
  -q, --quiet    no summary line
  --cpu LEVEL    a kernel level (see kelodv help): the kernels --frames
                 decodes with

examples:
  kelodv info tape.dv
  kelodv info tape.dv --frames --json | jq '.per_frame[] | select(.lost_blocks > 0)'
)";

constexpr const char* kDecode = R"(usage: kelodv decode IN.dv -o OUT [options]

  -o, --output OUT        output file; "-" is standard output (Y4M unless --to
                          says otherwise). For PNG, a pattern such as
                          frame%04d.png writes one file per frame, numbered
                          by the frame's number in the input; a plain name
                          writes the first selected frame only.
  --to KIND               y4m, png, argb, bgra, uyvy, yuy2 or null (decode and
                          discard, for timing or checking; needs no -o);
                          default from OUT's extension
  --scale S               full (default), half or quarter (one field, every
                          second or fourth pixel)
  --range R               RGB outputs only (png, argb, bgra): full (default)
                          expands the video's luma range 16..235 to 0..255;
                          video keeps it
  --frames FIRST:LAST     frames to decode, numbered from 0, both included;
                          either end may be left out (10:, :99, 5)
  --audio OUT.wav         also writes the audio of the frames written, as
                          16-bit PCM WAV (RF64 beyond 4 GB): stereo, or four
                          channels for 32 kHz 4-channel recordings (CH1/CH2
                          as channels 1-2, CH3/CH4 as 3-4). Error samples are
                          concealed by interpolation and counted; frames
                          without audio get silence of their length
  --threads N             worker threads (default: every core); the output is
                          the same for every N. Y4M and raw pictures are
                          written by one more thread while the next decode
  --cpu LEVEL             native (default): the accelerated kernels the
                          processor allows; reference: the reference kernels
                          and the plain segment coder only; sse2, avx2,
                          avx512: at most that level (see kelodv kernels)
                          The output is the same at every level.
  --missing WHAT          a frame that cannot be decoded (50 Mbit/s, unknown
                          application ID, a format the output cannot change
                          to) becomes: repeat (default) the previous picture,
                          black, or skip (no picture)
  --conceal WHICH         lost (default): macroblocks whose DIF blocks are
                          lost or marked as errors (STA) take the previous
                          picture's pixels, and macroblocks with impossible
                          codes keep what their blocks decode to before the
                          fault (closer to the picture on random bit errors);
                          all: those take the previous picture's too
  -q, --quiet             no progress or summary line

Y4M output carries the stream's own chroma format without resampling: C411
for 4:1:1 and C420paldv for 625/50 4:2:0, each colour sample taken from its
own sample site, so that decoding to Y4M and encoding back gives the encoder
the very same colour samples. It is interlaced bottom field first (Ib), at
30000:1001 or 25:1 frames per second, limited range (XCOLORRANGE=LIMITED),
with the pixel aspect ratio of ITU-R BT.601 sampling for the stream's display
aspect: 10:11 (4:3) and 40:33 (16:9) for 525/60, 59:54 and 118:81 for 625/50.
Reduced scales write C422 progressive (Ip) Y4M of one field.
Raw outputs are whole frames back to back: uyvy (Cb Y0 Cr Y1) and yuy2
(Y0 Cb Y1 Cr) at 2 bytes per pixel, argb and bgra at 4 (alpha 255).

Damaged input is reported one line per problem, naming the file and the
frame's position in the recording. Frames are assembled block by block from
the DIF block IDs: lost, inserted or repeated bytes cost only the blocks they
touch, a damaged header block is rebuilt from the frame's other sequences,
and macroblocks whose blocks are lost or marked as errors (STA) take the
previous decoded picture's pixels (mid grey at first; see --conceal).
Every frame slot of the recording is kept (see --missing), so frame count,
numbering and timing stay intact.
A summary line (frames, problems, time, fps) ends the run. Output files
appear only when the run completes.

examples:
  kelodv decode tape.dv -o tape.y4m --audio tape.wav
  kelodv decode tape.dv -o - | ffmpeg -i - -c:v libx264 tape.mp4
  kelodv decode tape.dv -o stills/frame%04d.png --frames 100:199
  kelodv decode tape.dv --to null -o - --threads 1
)";

constexpr const char* kSplit = R"(usage: kelodv split IN.dv -o scene%03d.dv [options]

  -o, --output PATTERN    numbered output files, such as scene%03d.dv
                          (scenes are numbered from 1)
  --by date|timecode      date (default): a new scene wherever the recording
                          date and time do not run on from the frame before (a
                          new recording); timecode: wherever the timecode
                          jumps
  -q, --quiet             no closing line

Every frame is copied byte for byte, so the scenes put back together are the
frames of the input. Each scene's file appears when the scene is complete.

examples:
  kelodv split capture.dv -o scene%03d.dv
  kelodv split capture.dv -o cut%02d.dv --by timecode
)";

constexpr const char* kEncode = R"(usage: kelodv encode IN -o OUT.dv [options]

  -o, --output OUT.dv     the DV file to write; "-" is standard output
  --from KIND             y4m, png, argb or bgra; default from IN's extension
                          (standard input "-" defaults to y4m). PNG input is a
                          single picture or a pattern such as frame%04d.png
                          (numbered from 0 or 1, until the first missing file)
  --size WxH              picture size of raw argb and bgra input
  --format FORMAT         "DV25 NTSC 411", "DV25 PAL 411" or "DV25 PAL 420"
                          (or ntsc411, pal411, pal420); default from the
                          picture height: 480 gives NTSC 411, 576 PAL 420
                          (PAL 411 for a Y4M tagged C411)
  --range R               full: the input uses levels 0..255 (default for PNG
                          and raw RGB); video: it already uses the video range
                          (default for Y4M, unless its header says
                          XCOLORRANGE=FULL)
  --aspect A              4:3 or 16:9, written in the VSC pack's display
                          field; default from the Y4M A tag (16:9 pixel
                          aspects such as 118:81, 40:33, 64:45, 32:27), else 4:3
  --audio IN.wav          16-bit PCM: stereo (or mono, on both channels) at
                          48000, 44100 or 32000 Hz (16-bit in the frame), or
                          four channels at 32000 Hz
                          (12-bit, two pairs). 48 kHz is recorded locked (525/60:
                          1600, 1602, 1602, 1602, 1602 samples per frame).
                          Without it the frames carry silent 48 kHz stereo
  --timecode TC           timecode of the first frame, HH:MM:SS:FF (default
                          00:00:00:00), or HH:MM:SS;FF drop-frame for 525/60;
                          it runs on by one each frame
  --date D                recording date and time, "YYYY-MM-DD HH:MM:SS" (or
                          a date alone), running on with the frames; left out
                          unless given, so the output stays reproducible
  --quality Q             how the bits of each segment are spent: fast
                          (default) searches QNOs and classes for the least
                          picture error that fits; best also searches DCT
                          modes and single coefficients (slower); classic is
                          the original classification rate control
  --threads N             worker threads (default: every core); the output is
                          the same for every N
  --cpu LEVEL             native (default): the accelerated kernels the
                          processor allows; reference: the reference kernels
                          and the plain segment coder only; sse2, avx2,
                          avx512: at most that level (see kelodv kernels)
                          The accelerated encode input may round a
                          coefficient one unit apart, so frames may differ.
  -q, --quiet             no progress line

Pictures must be 720x480 (525/60) or 720x576 (625/50). Y4M input may be
C411, C420jpeg/420mpeg2/420paldv, C422 or C444. Input already in the
target's chroma format (4:1:1 into a 4:1:1 format, any 4:2:0 into DV25 PAL
420) reaches the encoder with every colour sample exactly where it samples
it. Other formats are converted: each target colour sample takes the mean
of the source samples it covers horizontally (or the interpolation between
4:1:1 samples), a 4:2:0 target filters [1 2 1] over the lines of each field,
and a 4:2:0 source feeds 4:1:1 from its nearest colour row. A Y4M frame
rate or top-field-first order that the target system does not have is
warned about.

examples:
  ffmpeg -i in.mp4 -vf scale=720:576 -pix_fmt yuv420p -f yuv4mpegpipe - |
      kelodv encode - -o out.dv
  kelodv encode tape.y4m -o tape.dv --aspect 16:9 --audio tape.wav
  kelodv encode tape.y4m -o tape.dv --timecode "01:00:00;00" --date "2024-03-17 13:45:56"
  kelodv encode frame%04d.png -o stills.dv --format pal411
  kelodv encode pixels.argb --size 720x480 -o out.dv
)";

constexpr const char* kDemo =
    R"(usage: kelodv demo [--out DIR] [--frames N] [--threads N] [--cpu LEVEL]
                   [--quality Q] [-q]

Synthesises a short moving test sequence (colour bars, a zone plate, fine
lines, gradients and a moving square), encodes it in all three formats,
decodes it back, and prints per format the encode and decode frames per
second and the luma and colour PSNR (colour compared at the stream's own
colour sample sites), for the encoder quality (--quality, as for encode)
and for classic beside it. Writes the .dv files and contact-sheet.png (original,
decoded, and the difference amplified eight times, side by side, one row
per format) into DIR. The table's header names the kernel level it ran at.

  --out DIR      where to write (default ./kelodv-demo)
  --frames N     frames per format (default 25, at most 300)
  --threads N    worker threads (default: every core)
  --cpu LEVEL    native (default), reference, sse2, avx2 or avx512 kernels,
                 to compare speeds
  --quality Q    fast (default), best or classic; the files and the sheet
                 are of this mode
  -q, --quiet    no progress line

examples:
  kelodv demo --out kelodv-demo
  kelodv demo --cpu reference -q
)";

constexpr const char* kKernels = R"(usage: kelodv kernels [--cpu LEVEL]

Prints the processor vendor, the features its identification reports, the
features the codec detected and uses (fewer under a lower --cpu level, or
when a probe faults or the operating system does not save the wide
registers), the segment coder class the codec builds, and for each kernel
slot the routine those features call for and the routine installed: the
best one built for this machine, which can be a lower one when the routine
called for is not built. Then each slot's routine at every level, with a *
on the levels this processor reaches.

  --cpu LEVEL    reference, sse2, avx2, avx512 or native (default): what
                 the other commands would run at that level

examples:
  kelodv kernels
  kelodv kernels --cpu reference
)";

constexpr const char* kVersion = R"(usage: kelodv version (or kelodv --version)

Prints the tool's version and the version the library reports.

example:
  kelodv --version
)";

constexpr const char* kHelp = R"(usage: kelodv help [COMMAND]

Prints the overview, or every option of COMMAND (info, decode, encode, split,
demo, kernels, version) with examples. "kelodv COMMAND --help" does the same.

example:
  kelodv help decode
)";

}  // namespace

const char* helpText(const std::string& command) {
  if (command.empty()) return kOverview;
  if (command == "info") return kInfo;
  if (command == "decode") return kDecode;
  if (command == "split") return kSplit;
  if (command == "encode") return kEncode;
  if (command == "demo") return kDemo;
  if (command == "kernels") return kKernels;
  if (command == "version") return kVersion;
  if (command == "help") return kHelp;
  return nullptr;
}

int usageError(const std::string& command, const std::string& message) {
  reportMessage(message + " (see kelodv help " + command + ")");
  return kExitFailure;
}

int runHelp(const std::vector<std::string>& args) {
  if (args.size() > 1) return usageError("help", "help takes at most one command");
  const char* text = helpText(args.empty() ? "" : args[0]);
  if (!text) return usageError("help", "no command " + args[0]);
  std::fputs(text, stdout);
  return kExitOk;
}

}  // namespace kelodv::tool
