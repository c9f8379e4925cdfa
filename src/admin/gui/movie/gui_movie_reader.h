#pragma once
// Movie files read from memory into what the clip player needs: a complete WAV
// file image for the sound and an array of frame pictures with their display
// times. Two RIFF forms: "AVI " (uncompressed bitmap frames, one PCM stream) and
// "AVZ " (one WAV file and frames that are ordinary image files). The bytes are
// untrusted; pictures are made, so call on the GUI thread.
#include <QPixmap>

#include <cstdint>

#include "admin/gui/movie/gui_data_stream.h"

struct VideoFrame {
    QPixmap* picture;       // owned by the frame array
    std::uint32_t duration; // milliseconds
};

// True when sound or frames were found. The WAV image is freed with free; the
// frame array (freed with freeVideoFrames) grows in blocks of 16, *frameCount is
// its capacity and readers stop at the first entry without a picture. On false
// all four outputs are empty.
bool loadVideo(unsigned char* data, unsigned size, unsigned char** wav, unsigned* wavLength, VideoFrame** frames,
               unsigned* frameCount);
// The two form readers, positioned after the form type. What they made stays in
// the outputs on false too; loadVideo frees it.
bool loadVideo_avi(DataStream& stream, unsigned char** wav, unsigned* wavLength, VideoFrame** frames,
                   unsigned* frameCount);
bool loadVideo_avz(DataStream& stream, unsigned char** wav, unsigned* wavLength, VideoFrame** frames,
                   unsigned* frameCount);

// Deletes every picture and frees the array.
void freeVideoFrames(VideoFrame* frames, unsigned frameCount);
