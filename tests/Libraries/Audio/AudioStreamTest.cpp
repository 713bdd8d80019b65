// Decoded sounds on one thread: the buffer queues and their pool, Ogg Vorbis
// streams over clips encoded here (samples, length, loops, seeking, damaged
// clips), whole-asset decoding, and decoding tasks feeding a streaming
// source of the mixing context (stepped by hand, no decoder threads).
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "AudioTestSupport.h"
#include "Libraries/Audio/VVALStream.h"
#include "OggClips.h"

namespace {

using oggclips::EncodeTone;

std::vector<std::string> g_lines;
void KeepLine(int level, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_lines.push_back(std::to_string(level) + ":" + text);
}

// The samples of a whole decode.
std::vector<int16_t> DecodeAll(const std::vector<uint8_t>& clip) {
    std::unique_ptr<StreamBuffer> block = DecodeWholeStream(clip.data(), static_cast<int64_t>(clip.size()));
    if (block == nullptr) {
        return {};
    }
    std::vector<int16_t> samples(block->GetUsedBytes() / 2);
    std::memcpy(samples.data(), block->GetData(), samples.size() * 2);
    VVAL_Free(block->GetData());
    return samples;
}

std::vector<int16_t> Samples(const StreamBuffer& block, uint64_t fromByte, uint64_t toByte) {
    std::vector<int16_t> s((toByte - fromByte) / 2);
    std::memcpy(s.data(), block.GetData() + fromByte, s.size() * 2);
    return s;
}

std::vector<int16_t> Slice(const std::vector<int16_t>& v, size_t from, size_t count) {
    return {v.begin() + static_cast<std::ptrdiff_t>(from),
            v.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

class AudioStreamTest : public audiotest::AudioLibraryTest {
protected:
    void SetUp() override {
        AudioLibraryTest::SetUp();
        const VVALLoggingHook hook = {KeepLine};
        ASSERT_EQ(VVAL_SetLoggingHook(&hook), VVAL_OK);
        g_lines.clear();
    }
    void TearDown() override {
        AudioLibraryTest::TearDown();
        VVAL_SetLoggingHook(nullptr);
    }
    static std::unique_ptr<CompressedAudioStream> Opened(const std::vector<uint8_t>& clip) {
        auto stream = MakeVorbisMemoryStream(clip.data(), static_cast<int64_t>(clip.size()));
        stream->Open();
        return stream;
    }
    // A block over its own memory.
    struct Block {
        std::vector<uint8_t> memory = std::vector<uint8_t>(BufferQueue::kBufferBytes);
        StreamBuffer buffer;
        Block() { buffer.Init(memory.data(), memory.size(), 0); }
    };
    // A registered compressed asset over the clip (kept by the caller).
    static AudioAsset& CompressedAsset(const std::vector<uint8_t>& dataBlock, int32_t kind, float duration) {
        const VVALAssetDescriptor d = {"tone", nullptr, kind, 1.0f, 9, 0, duration};
        int32_t id = -1;
        EXPECT_EQ(VVAL_AddAsset(&d, &id), VVAL_OK);
        AudioAsset& asset = *FindAsset(id);
        asset.dataBlock = dataBlock.data();
        PrepareAsset(asset);
        return asset;
    }
};

TEST_F(AudioStreamTest, QueuesCirculateTheirTwoBlocks) {
    BufferQueuePool pool(2);
    BufferQueue* q = pool.Acquire();
    EXPECT_EQ(q, pool.At(0));
    EXPECT_EQ(q->FreeCount(), 2);
    EXPECT_TRUE(vvalIsBuffer(q->Block(0).GetBufferId()));
    EXPECT_NE(q->Block(0).GetBufferId(), q->Block(1).GetBufferId());

    // One holder: nothing is handed out, and a pushed block comes back free.
    q->AddHolder();
    EXPECT_EQ(q->TakeFree(), nullptr);
    q->AddHolder();
    StreamBuffer* first = q->TakeFree();
    EXPECT_EQ(first, &q->Block(0)); // block 0 first
    first->CommitBytes(100);
    q->PushFilled(first);
    EXPECT_EQ(q->FilledCount(), 1);
    StreamBuffer* second = q->TakeFree();
    EXPECT_EQ(second, &q->Block(1));
    EXPECT_EQ(q->TakeFree(), nullptr);
    EXPECT_EQ(q->TakeFilled(), first);
    EXPECT_EQ(q->TakeFilled(), nullptr);
    q->Recycle(first->GetBufferId());
    q->Recycle(-77); // not one of the queue's: nothing
    EXPECT_EQ(q->FreeCount(), 1);
    EXPECT_EQ(first->GetUsedBytes(), 0u);
    q->ReleaseHolder();
    second->CommitBytes(8);
    q->PushFilled(second); // one holder left: back to the free list, emptied
    EXPECT_EQ(q->FilledCount(), 0);
    EXPECT_EQ(q->FreeCount(), 2);
    EXPECT_EQ(second->GetUsedBytes(), 0u);

    // The last release puts the queue at the end of the available list with
    // both blocks free and empty, wherever they were.
    StreamBuffer* held = nullptr;
    q->AddHolder();
    held = q->TakeFree();
    held->CommitBytes(4);
    q->PushFilled(held);
    q->ReleaseHolder();
    EXPECT_EQ(q->Holders(), 1);
    EXPECT_EQ(pool.AvailableCount(), 1);
    q->ReleaseHolder();
    EXPECT_EQ(q->Holders(), 0);
    EXPECT_EQ(pool.AvailableCount(), 2);
    EXPECT_EQ(q->FreeCount(), 2);
    EXPECT_EQ(q->FilledCount(), 0);
    EXPECT_EQ(q->Block(0).GetUsedBytes(), 0u);
    EXPECT_EQ(pool.Acquire(), pool.At(1));
    EXPECT_EQ(pool.Acquire(), q);
}

// A seek flushes the queue while the decoder may hold a block of the old
// position: that block is dropped when it comes in, and nothing is handed
// out until the decoder has accepted the newest flush.
TEST_F(AudioStreamTest, AFlushDropsTheOldPositionUntilTheDecoderAccepts) {
    BufferQueuePool pool(1);
    BufferQueue* q = pool.Acquire();
    q->AddHolder();
    q->AddHolder();
    StreamBuffer* filled = q->TakeFree();
    filled->CommitBytes(16);
    q->PushFilled(filled);
    StreamBuffer* decoding = q->TakeFree(); // the decoder is on it as the seek comes

    const uint32_t first = q->Flush();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(q->FilledCount(), 0);
    EXPECT_EQ(filled->GetUsedBytes(), 0u);
    decoding->CommitBytes(16);
    q->PushFilled(decoding); // decoded from the old position: dropped
    EXPECT_EQ(q->FilledCount(), 0);
    EXPECT_EQ(q->FreeCount(), 2);
    EXPECT_EQ(q->TakeFree(), nullptr);

    // A second seek before the decoder caught up: only its flush counts.
    const uint32_t second = q->Flush();
    q->Accept(first);
    EXPECT_EQ(q->TakeFree(), nullptr);
    q->Accept(second);
    StreamBuffer* fresh = q->TakeFree();
    ASSERT_NE(fresh, nullptr);
    fresh->CommitBytes(16);
    q->PushFilled(fresh);
    EXPECT_EQ(q->TakeFilled(), fresh);

    // The queue starts clean for its next voice.
    q->ReleaseHolder();
    q->ReleaseHolder();
    q->AddHolder();
    q->AddHolder();
    EXPECT_NE(q->TakeFree(), nullptr);
}

TEST_F(AudioStreamTest, BlocksUploadWithTheirFormatAndMarkers) {
    BufferQueuePool pool(1);
    StreamBuffer& block = pool.At(0)->Block(0);
    EXPECT_EQ(block.GetFormat(), -1);
    EXPECT_EQ(block.GetFreeBytes(), BufferQueue::kBufferBytes);
    block.SetFormat(22050, 2, 2);
    block.AddMarker(0, 500);
    block.CommitBytes(400);
    block.AddMarker(400, 20);
    block.CommitBytes(400);
    vvalGetError();
    vvalBufferDataFromStream(block);
    EXPECT_EQ(vvalGetError(), AL_NO_ERROR);
    const ALBuffer* b = ALContext_GetCurrent()->FindBuffer(block.GetBufferId());
    EXPECT_EQ(b->format, 0x1103);
    EXPECT_EQ(b->frameCount, 200u);
    EXPECT_EQ(b->data, block.GetData());
    ASSERT_EQ(b->markers, &block.GetMarkers());
    EXPECT_EQ(b->markers->size(), 2u);

    // A layout without a format code: logged, and the upload is refused.
    block.SetFormat(22050, 3, 2);
    EXPECT_EQ(block.GetFormat(), -1);
    EXPECT_EQ(g_lines, (std::vector<std::string>{"2:Error: Failed to set buffer format\n"}));
    vvalBufferDataFromStream(block);
    EXPECT_EQ(vvalGetError(), AL_INVALID_ENUM);
    block.Reset();
    EXPECT_EQ(block.GetUsedBytes(), 0u);
    EXPECT_TRUE(block.GetMarkers().empty());
    EXPECT_EQ(block.GetFrequency(), 22050);
}

TEST_F(AudioStreamTest, PoolGrowsOnDemandAndResizes) {
    // The library's own queues hold buffers of their own.
    const size_t before = ALContext_GetCurrent()->buffers.size();
    BufferQueuePool pool(64);
    EXPECT_EQ(pool.Size(), 64);
    std::vector<BufferQueue*> taken;
    for (int i = 0; i < 65; ++i) {
        taken.push_back(pool.Acquire());
    }
    EXPECT_EQ(taken[64], pool.At(64)); // made on demand, kept in the pool
    EXPECT_EQ(pool.Size(), 65);
    EXPECT_EQ(pool.AvailableCount(), 0);
    pool.Resize(20);
    EXPECT_EQ(pool.Size(), 20);
    EXPECT_EQ(pool.AvailableCount(), 20);
    EXPECT_EQ(pool.Acquire(), taken[0]);
    pool.Resize(100);
    EXPECT_EQ(pool.Size(), 100);
    EXPECT_EQ(pool.AvailableCount(), 100);
    EXPECT_EQ(pool.At(19), taken[19]);
    // Each queue has its two mixer buffers; destroyed queues delete theirs.
    EXPECT_EQ(ALContext_GetCurrent()->buffers.size(), before + 200u);
}

// A queue still held when the pool shrinks is neither destroyed nor handed
// out again; it comes back once its last holder lets go.
TEST_F(AudioStreamTest, ResizeKeepsTheQueuesStillHeld) {
    BufferQueuePool pool(4);
    std::vector<BufferQueue*> taken;
    for (int i = 0; i < 4; ++i) {
        taken.push_back(pool.Acquire());
    }
    taken[3]->AddHolder();
    taken[1]->AddHolder();
    pool.Resize(1);
    // Only the free queues go, from the end; the held ones stay, unlisted.
    EXPECT_EQ(pool.Size(), 2);
    EXPECT_EQ(pool.At(0), taken[1]);
    EXPECT_EQ(pool.At(1), taken[3]);
    EXPECT_EQ(pool.AvailableCount(), 0);
    BufferQueue* made = pool.Acquire(); // none available: a new one is made
    EXPECT_NE(made, taken[1]);
    EXPECT_NE(made, taken[3]);
    taken[3]->ReleaseHolder();
    EXPECT_EQ(pool.AvailableCount(), 1);
    EXPECT_EQ(pool.Acquire(), taken[3]);
    pool.Resize(4);
    EXPECT_EQ(pool.Size(), 4);
    EXPECT_EQ(pool.AvailableCount(), 3);
    taken[1]->ReleaseHolder();
    EXPECT_EQ(pool.AvailableCount(), 4);
}

TEST_F(AudioStreamTest, DecodesToneToItsSamplesAndLength) {
    const struct {
        int32_t rate;
        int32_t channels;
        int64_t frames;
    } cases[] = {{48000, 1, 20000}, {44100, 2, 30000}, {22050, 1, 3000}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> clip = EncodeTone(c.frames, c.rate, c.channels);
        auto stream = Opened(clip);
        ASSERT_EQ(stream->GetState(), CompressedAudioStream::kDecoding) << stream->ErrorText();
        EXPECT_EQ(stream->Info().sampleRate, c.rate);
        EXPECT_EQ(stream->Info().channels, c.channels);
        EXPECT_EQ(stream->PcmLength(), c.frames);
        EXPECT_EQ(stream->LoopEnd(), c.frames);
        EXPECT_DOUBLE_EQ(stream->Info().duration, static_cast<double>(c.frames) / c.rate);
        EXPECT_GT(stream->EncodedLength(), 0);
        EXPECT_LE(stream->EncodedLength(), static_cast<int64_t>(clip.size()));

        const std::vector<int16_t> pcm = DecodeAll(clip);
        ASSERT_EQ(pcm.size(), static_cast<size_t>(c.frames * c.channels));
        double squares = 0;
        for (int64_t i = 0; i < c.frames; ++i) {
            for (int32_t ch = 0; ch < c.channels; ++ch) {
                const double d =
                    pcm[static_cast<size_t>(i * c.channels + ch)] / 32768.0 - oggclips::Tone(i, ch, c.rate);
                squares += d * d;
            }
        }
        EXPECT_LT(std::sqrt(squares / static_cast<double>(pcm.size())), 0.02) << c.rate << " " << c.channels;

        // Block by block the same samples come out, each block whole frames
        // with a marker at its start.
        Block b;
        std::vector<int16_t> joined;
        int blocks = 0;
        while (stream->GetState() == CompressedAudioStream::kDecoding) {
            b.buffer.Reset();
            const int64_t at = stream->DecodedPosition();
            stream->Decode(b.buffer);
            ASSERT_EQ(b.buffer.GetMarkers().size(), 1u);
            EXPECT_EQ(b.buffer.GetMarkers()[0].frame, static_cast<uint64_t>(at));
            EXPECT_EQ(b.buffer.GetUsedBytes() % (2u * c.channels), 0u);
            EXPECT_EQ(b.buffer.GetFormat(), c.channels == 1 ? 0x1101 : 0x1103);
            const std::vector<int16_t> s = Samples(b.buffer, 0, b.buffer.GetUsedBytes());
            joined.insert(joined.end(), s.begin(), s.end());
            ++blocks;
        }
        EXPECT_EQ(stream->GetState(), CompressedAudioStream::kFinished);
        EXPECT_EQ(joined, pcm);
        EXPECT_EQ(blocks, static_cast<int>(pcm.size() * 2 / BufferQueue::kBufferBytes) + 1);
    }
    EXPECT_TRUE(g_lines.empty());
}

TEST_F(AudioStreamTest, LoopEndInsideABlockJumpsToTheLoopStart) {
    const std::vector<uint8_t> clip = EncodeTone(24000, 48000, 1);
    const std::vector<int16_t> pcm = DecodeAll(clip);
    auto stream = Opened(clip);
    stream->SetLoop(true);
    stream->SetLoopEnd(0.25);   // frame 12,000
    stream->SetLoopStart(0.05); // frame 2,400
    EXPECT_EQ(stream->LoopStart(), 2400);
    EXPECT_EQ(stream->LoopEnd(), 12000);
    stream->Seek(0.2); // frame 9,600: the loop end lies inside the next block
    Block b;
    stream->Decode(b.buffer);
    ASSERT_EQ(stream->GetState(), CompressedAudioStream::kDecoding);
    ASSERT_EQ(b.buffer.GetFreeBytes(), 0u);
    ASSERT_EQ(b.buffer.GetMarkers().size(), 2u);
    EXPECT_EQ(b.buffer.GetMarkers()[0].byteOffset, 0u);
    EXPECT_EQ(b.buffer.GetMarkers()[0].frame, 9600u);
    EXPECT_EQ(b.buffer.GetMarkers()[1].byteOffset, 2400u * 2);
    EXPECT_EQ(b.buffer.GetMarkers()[1].frame, 2400u);
    EXPECT_EQ(Samples(b.buffer, 0, 4800), Slice(pcm, 9600, 2400));
    EXPECT_EQ(Samples(b.buffer, 4800, BufferQueue::kBufferBytes), Slice(pcm, 2400, 8192 - 2400));
    EXPECT_EQ(stream->DecodedPosition(), 2400 + 8192 - 2400);
}

TEST_F(AudioStreamTest, LoopPointsAreClippedToTheStream) {
    const std::vector<uint8_t> clip = EncodeTone(10000, 10000, 1); // one second
    auto stream = Opened(clip);
    const struct {
        const char* what;
        double seconds;
        bool start;
        int64_t expect;
    } steps[] = {
        {"end 0 is the whole stream", 0.0, false, 10000},
        {"end past the stream", 3.0, false, 10000},
        {"start past the stream", 2.0, true, 9999},
        {"end at the start", 0.5, false, 10000}, // 5,000 <= 9,999: start + 1 at most the length
        {"negative start", -1.0, true, 0},
        {"negative end", -1.0, false, 1},
        {"start at the end", 0.0001, true, 0}, // 1 >= end 1: end - 1
        {"end inside", 0.6, false, 6000},
        {"start inside", 0.25, true, 2500},
        {"end before the start", 0.1, false, 2501},
    };
    for (const auto& s : steps) {
        if (s.start) {
            stream->SetLoopStart(s.seconds);
            EXPECT_EQ(stream->LoopStart(), s.expect) << s.what;
        } else {
            stream->SetLoopEnd(s.seconds);
            EXPECT_EQ(stream->LoopEnd(), s.expect) << s.what;
        }
    }
}

TEST_F(AudioStreamTest, SeekingMovesTheDecodeAndRevivesAFinishedStream) {
    const std::vector<uint8_t> clip = EncodeTone(6000, 12000, 1);
    const std::vector<int16_t> pcm = DecodeAll(clip);
    auto stream = Opened(clip);
    Block b;
    stream->Seek(0.25);
    EXPECT_EQ(stream->DecodedPosition(), 3000);
    stream->Decode(b.buffer);
    EXPECT_EQ(stream->GetState(), CompressedAudioStream::kFinished);
    EXPECT_EQ(Samples(b.buffer, 0, b.buffer.GetUsedBytes()), Slice(pcm, 3000, 3000));

    // An earlier position brings a finished stream back.
    stream->Seek(0.4);
    EXPECT_EQ(stream->GetState(), CompressedAudioStream::kDecoding);
    b.buffer.Reset();
    stream->Decode(b.buffer);
    EXPECT_EQ(Samples(b.buffer, 0, b.buffer.GetUsedBytes()), Slice(pcm, 4800, 1200));
    // So does turning a loop on while the position lies inside it.
    stream->SetLoop(false);
    EXPECT_EQ(stream->GetState(), CompressedAudioStream::kFinished);
    stream->Seek(0.5); // the end: still finished
    EXPECT_EQ(stream->GetState(), CompressedAudioStream::kFinished);

    // A position the decoder refuses fails the stream with its text.
    stream->Seek(-1.0);
    EXPECT_EQ(stream->GetState(), CompressedAudioStream::kFailed);
    EXPECT_EQ(stream->ErrorText(), "Invalid argument value.\n");
}

TEST_F(AudioStreamTest, DamagedClipsFailWithTheDecoderText) {
    const std::vector<uint8_t> clip = EncodeTone(200000, 44100, 2);
    const std::vector<uint8_t> damagedAudio = oggclips::DamageAudioPage(clip);
    std::vector<uint8_t> damagedHeader = clip;
    damagedHeader[40] ^= 0xFF; // inside the identification header
    const std::vector<uint8_t> notOgg = {'R', 'I', 'F', 'F', 1, 2, 3, 4, 5, 6, 7, 8};
    const struct {
        const char* what;
        const std::vector<uint8_t>* bytes;
        bool opens;
        const char* text;
    } cases[] = {
        {"not an Ogg stream", &notOgg, false, "Bitstream/page/packet is not Vorbis data.\n"},
        {"damaged header", &damagedHeader, false, nullptr},
        {"damaged audio", &damagedAudio, true,
         "There was an interruption in the data (one of: garbage between pages, loss of sync followed by "
         "recapture, or a corrupt page)\n"},
    };
    for (const auto& c : cases) {
        // Exactly the clip's bytes, so that a read past them is caught.
        auto stream = Opened(*c.bytes);
        if (!c.opens) {
            EXPECT_EQ(stream->GetState(), CompressedAudioStream::kFailed) << c.what;
            if (c.text != nullptr) {
                EXPECT_EQ(stream->ErrorText(), c.text) << c.what;
            }
            EXPECT_FALSE(stream->ErrorText().empty()) << c.what;
            continue;
        }
        ASSERT_EQ(stream->GetState(), CompressedAudioStream::kDecoding) << c.what;
        Block b;
        while (stream->GetState() == CompressedAudioStream::kDecoding) {
            b.buffer.Reset();
            stream->Decode(b.buffer);
        }
        EXPECT_EQ(stream->GetState(), CompressedAudioStream::kFailed) << c.what;
        EXPECT_EQ(stream->ErrorText(), c.text) << c.what;
        // A failed stream has no decoder: nothing more happens.
        stream->Seek(0.1);
        stream->Decode(b.buffer);
        EXPECT_EQ(stream->GetState(), CompressedAudioStream::kFailed);
    }
}

TEST_F(AudioStreamTest, DecodeOnLoadMakesABufferThatOwnsTheSamples) {
    const std::vector<uint8_t> clip = EncodeTone(9000, 22050, 2);
    const std::vector<uint8_t> dataBlock = oggclips::DataBlock(clip);
    AudioAsset& asset = CompressedAsset(dataBlock, 103, 1.0f);
    ASSERT_GT(asset.buffer, 0);
    const ALBuffer* b = ALContext_GetCurrent()->FindBuffer(asset.buffer);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->frameCount, 9000u);
    EXPECT_EQ(b->format, 0x1103);
    EXPECT_EQ(b->frequency, 22050);
    EXPECT_EQ(b->ownsData, 1);
    const std::vector<int16_t> pcm = DecodeAll(clip);
    EXPECT_EQ(0, std::memcmp(b->data, pcm.data(), pcm.size() * 2));
    EXPECT_EQ(g_lines, (std::vector<std::string>{"4:Decoding tone...\n"}));

    // A clip that does not decode leaves no buffer and says why.
    g_lines.clear();
    const std::vector<uint8_t> junk = oggclips::DataBlock({'O', 'g', 'g', 'S', 0, 0, 0});
    const size_t buffersBefore = ALContext_GetCurrent()->buffers.size();
    AudioAsset& bad = CompressedAsset(junk, 103, 1.0f);
    EXPECT_EQ(bad.buffer, 0);
    EXPECT_EQ(ALContext_GetCurrent()->buffers.size(), buffersBefore);
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0], "4:Decoding tone...\n");
    EXPECT_EQ(g_lines[1].substr(0, 2), "2:");
}

TEST_F(AudioStreamTest, StreamCreateReadsTheFileHeader) {
    const std::vector<uint8_t> clip = EncodeTone(11025, 11025, 2);
    const std::string path = ::testing::TempDir() + "audio_stream_header.ogg";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(clip.data()), static_cast<std::streamsize>(clip.size()));
    int32_t id = 0;
    ASSERT_EQ(VVAL_StreamCreate(path.c_str(), &id), VVAL_OK);
    const AudioAsset* a = FindAsset(id);
    EXPECT_DOUBLE_EQ(a->duration, 1.0);
    EXPECT_EQ(a->sampleRate, 11025u);
    EXPECT_EQ(a->channels, 2);
    EXPECT_TRUE(g_lines.empty());

    const std::string garbage = ::testing::TempDir() + "audio_stream_garbage.ogg";
    std::ofstream(garbage, std::ios::binary) << "not a clip at all";
    ASSERT_EQ(VVAL_StreamCreate(garbage.c_str(), &id), VVAL_OK);
    EXPECT_EQ(FindAsset(id)->duration, -1);
    ASSERT_EQ(VVAL_StreamCreate((path + ".missing").c_str(), &id), VVAL_OK);
    EXPECT_EQ(FindAsset(id)->duration, -1);
    EXPECT_EQ(FindAsset(id)->channels, 1);
    EXPECT_EQ(g_lines, (std::vector<std::string>{
                           "2:Error: Failed to open file stream: Bitstream/page/packet is not Vorbis data.\n",
                           "2:Error: Failed to open file stream\n"}));
    std::remove(path.c_str());
    std::remove(garbage.c_str());
}

class AudioStreamMixTest : public AudioStreamTest {
protected:
    // Renders the source until it stops (at most limit blocks), stepping the
    // task before every block as a decoder thread would between blocks.
    std::vector<float> Render(int32_t source, DecodingTask* task, int32_t blockFrames, int limit = 400) {
        std::vector<float> out;
        for (int i = 0; i < limit && State(source) != AL_STOPPED; ++i) {
            if (task != nullptr) {
                task->Step();
            }
            const std::vector<float> block = MixFloat(blockFrames);
            out.insert(out.end(), block.begin(), block.end());
        }
        return out;
    }
    // The clip decoded whole into a plain buffer and rendered in blocks of
    // blockFrames: what a streamed source of it should play.
    std::vector<float> RenderWhole(const std::vector<uint8_t>& clip, int32_t blockFrames) {
        const std::vector<int16_t> pcm = DecodeAll(clip);
        const int32_t whole = CreateBufferFromPcm(pcm.data(), pcm.size() * 2, 1, 16, 48000);
        const int32_t plain = NewSource();
        vvalSourcei(plain, AL_BUFFER, whole);
        vvalSourcePlay(plain);
        std::vector<float> out = Render(plain, nullptr, blockFrames);
        EXPECT_EQ(State(plain), AL_STOPPED);
        return out;
    }
    static int32_t StreamingSource() {
        const int32_t source = NewSource();
        vvalSourcei(source, AL_SOURCE_TYPE, AL_STREAMING);
        return source;
    }
    // The source's offset in seconds.
    static float Offset(int32_t source) {
        float seconds = -1;
        vvalGetSourcef(source, AL_SEC_OFFSET, &seconds);
        return seconds;
    }
};

TEST_F(AudioStreamMixTest, StreamedSourcePlaysTheDecodedSamplesThenLetsGo) {
    const std::vector<uint8_t> clip = EncodeTone(30000, 48000, 1);
    const std::vector<uint8_t> dataBlock = oggclips::DataBlock(clip);
    AudioAsset& asset = CompressedAsset(dataBlock, 102, 0.625f);
    EXPECT_EQ(asset.streamSize, clip.size());

    // The same samples from a whole buffer, rendered the same way.
    const std::vector<float> expected = RenderWhole(clip, 1000);

    BufferQueuePool pool(4);
    const int32_t source = StreamingSource();
    std::unique_ptr<DecodingTask> task = CreateDecodingTask(pool, asset, {400001, source, false, 0, 0, -1});
    BufferQueue* queue = task->Queue();
    EXPECT_EQ(queue->Holders(), 2);
    EXPECT_EQ(pool.AvailableCount(), 3);
    vvalSourcePlay(source);
    const std::vector<float> got = Render(source, task.get(), 1000);
    ASSERT_EQ(State(source), AL_STOPPED);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(got, expected);
    int32_t queued = -1;
    vvalGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(queued, 0);

    // The stopped source let go; the task closes its stream at its next step
    // and its destruction returns the queue.
    EXPECT_EQ(queue->Holders(), 1);
    EXPECT_EQ(task->GetState(), DecodingTask::kRunning);
    task->Step();
    EXPECT_EQ(task->GetState(), DecodingTask::kFinished);
    EXPECT_EQ(task->Stream().GetState(), CompressedAudioStream::kClosed);
    task.reset();
    EXPECT_EQ(queue->Holders(), 0);
    EXPECT_EQ(pool.AvailableCount(), 4);
    EXPECT_EQ(queue->FreeCount(), 2);
    EXPECT_TRUE(g_lines.empty());
}

TEST_F(AudioStreamMixTest, LoopingStreamPositionFollowsTheLoopJumps) {
    const std::vector<uint8_t> clip = EncodeTone(48000, 48000, 1);
    const std::vector<uint8_t> dataBlock = oggclips::DataBlock(clip);
    AudioAsset& asset = CompressedAsset(dataBlock, 102, 1.0f);
    BufferQueuePool pool(1);
    const int32_t source = StreamingSource();
    // Loop 0.1 s .. 0.2 s (frames 4,800 .. 9,600), starting at 0.15 s: the
    // first block (8,192 frames) holds 7,200 .. 9,600, 4,800 .. 9,600 and
    // 4,800 .. 5,792; the second starts at 5,792 and jumps after 3,808.
    std::unique_ptr<DecodingTask> task =
        CreateDecodingTask(pool, asset, {400002, source, true, 0.1, 0.2, 0.15});
    vvalSourcePlay(source);
    const struct {
        int32_t frames;
        double seconds;
    } marks[] = {{1200, 8400 / 48000.0}, {2400, 6000 / 48000.0}, {1000, 7000 / 48000.0},
                 {4000, 6200 / 48000.0}, {1000, 7200 / 48000.0}, {3000, 5400 / 48000.0}};
    for (const auto& m : marks) {
        task->Step();
        MixFloat(m.frames);
        EXPECT_NEAR(Offset(source), m.seconds, 1e-6) << m.frames;
    }
    EXPECT_EQ(State(source), AL_PLAYING);

    // A stop message closes the stream: the task ends although the source
    // still plays what it has.
    task->Post({DecoderMessage::kStop, 0});
    task->Step();
    EXPECT_EQ(task->GetState(), DecodingTask::kFinished);
    vvalSourceForceStop(source);
    task.reset();
    EXPECT_EQ(pool.AvailableCount(), 1);
}

// A seek of a playing streamed source: its queued blocks go at once, the
// position reads back as the new one while the decoder catches up, the
// source waits for data instead of ending, and it plays on from the new
// position once the decoder has taken the seek.
TEST_F(AudioStreamMixTest, AFlushedStreamReadsTheNewPositionAndPlaysOnFromIt) {
    const std::vector<uint8_t> clip = EncodeTone(48000, 48000, 1);
    const std::vector<uint8_t> dataBlock = oggclips::DataBlock(clip);
    AudioAsset& asset = CompressedAsset(dataBlock, 102, 1.0f);
    BufferQueuePool pool(1);
    const int32_t source = StreamingSource();
    std::unique_ptr<DecodingTask> task = CreateDecodingTask(pool, asset, {400003, source, false, 0, 0, -1});
    vvalSourcePlay(source);
    task->Step();
    MixFloat(4800);
    EXPECT_NEAR(Offset(source), 0.1, 1e-6);

    const uint32_t flush = vvalSourceFlushStream(source, 0.5);
    EXPECT_NE(flush, 0u);
    int32_t queued = -1;
    vvalGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(queued, 0);
    EXPECT_NEAR(Offset(source), 0.5, 1e-6);
    // The decoder has not taken the seek: it fills nothing, and the source
    // waits where it was sent.
    task->Step();
    MixFloat(4800);
    EXPECT_EQ(State(source), AL_PLAYING);
    EXPECT_NEAR(Offset(source), 0.5, 1e-6);

    task->Post({DecoderMessage::kPosition, 0.5, flush});
    task->Step();
    MixFloat(2400);
    EXPECT_EQ(State(source), AL_PLAYING);
    EXPECT_NEAR(Offset(source), 0.55, 1e-6);
    // A source without a decoder queue has nothing to flush.
    EXPECT_EQ(vvalSourceFlushStream(NewSource(), 0.5), 0u);
    vvalSourceForceStop(source);
    task.reset();
    EXPECT_TRUE(g_lines.empty());
}

// A decoder that falls behind: the queue runs dry before the stream's end.
// The source does not end there; it waits, still playing, at the offset it
// reached, and plays on from the next sample once blocks come in again. It
// ends only at the stream's real end, or when its decoder lets go.
TEST_F(AudioStreamMixTest, AnEmptyQueueBeforeTheEndIsAnUnderrun) {
    // 30,000 frames: blocks of 8,192, 8,192, 8,192 and 5,424 frames.
    const std::vector<uint8_t> clip = EncodeTone(30000, 48000, 1);
    const std::vector<uint8_t> dataBlock = oggclips::DataBlock(clip);
    AudioAsset& asset = CompressedAsset(dataBlock, 102, 0.625f);
    const std::vector<float> expected = RenderWhole(clip, 1000);
    const auto k = static_cast<size_t>(audiotest::g_device->outputChannels);
    ASSERT_EQ(expected.size(), 30000u * k);

    BufferQueuePool pool(1);
    const int32_t source = StreamingSource();
    std::unique_ptr<DecodingTask> task = CreateDecodingTask(pool, asset, {400005, source, false, 0, 0, -1});
    vvalSourcePlay(source);
    task->Step(); // two blocks: 16,384 frames
    std::vector<float> got;
    for (int i = 0; i < 20; ++i) {
        const std::vector<float> block = MixFloat(1000);
        got.insert(got.end(), block.begin(), block.end());
    }
    EXPECT_EQ(State(source), AL_PLAYING);
    EXPECT_NEAR(Offset(source), 16384 / 48000.0, 1e-6);
    int32_t queued = -1;
    vvalGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(queued, 0);
    EXPECT_EQ(pool.At(0)->FreeCount(), 2); // both blocks back with the decoder
    const std::vector<float> more = Render(source, task.get(), 1000);
    got.insert(got.end(), more.begin(), more.end());
    ASSERT_EQ(State(source), AL_STOPPED);

    // What played, the silence of the underrun, then the rest from where it
    // stopped. (The mixer never sounds the last frame before the data runs
    // out, as at the end of any sound.)
    ASSERT_GE(got.size(), (20000u + 13616u) * k);
    auto part = [k](const std::vector<float>& v, size_t from, size_t frames) {
        return std::vector<float>(v.begin() + static_cast<std::ptrdiff_t>(from * k),
                                  v.begin() + static_cast<std::ptrdiff_t>((from + frames) * k));
    };
    EXPECT_EQ(part(got, 0, 16383), part(expected, 0, 16383));
    EXPECT_EQ(part(got, 16383, 3617), std::vector<float>(3617 * k, 0.0f));
    EXPECT_EQ(part(got, 20000, 13616), part(expected, 16384, 13616));
    task->Step();
    EXPECT_EQ(task->GetState(), DecodingTask::kFinished);
    task.reset();

    // A source that waits for its decoder ends once the stream's end is
    // found (a stream of exactly two blocks ends on a third, empty, decode),
    // or once the decoder lets go of the queue.
    const std::vector<uint8_t> twoBlocks = EncodeTone(16384, 48000, 1);
    const std::vector<uint8_t> twoBlocksData = oggclips::DataBlock(twoBlocks);
    AudioAsset& exact = CompressedAsset(twoBlocksData, 102, 16384 / 48000.0f);
    const struct {
        const char* name;
        bool decoderStays;
    } cases[] = {{"the end is found", true}, {"the decoder goes", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t s = StreamingSource();
        std::unique_ptr<DecodingTask> t = CreateDecodingTask(pool, exact, {400006, s, false, 0, 0, -1});
        vvalSourcePlay(s);
        t->Step();
        for (int i = 0; i < 20; ++i) {
            MixFloat(1000);
        }
        EXPECT_EQ(State(s), AL_PLAYING);
        EXPECT_NEAR(Offset(s), 16384 / 48000.0, 1e-6);
        if (c.decoderStays) {
            t->Step();
        } else {
            t.reset();
        }
        MixFloat(1000);
        EXPECT_EQ(State(s), AL_STOPPED);
        t.reset();
        EXPECT_EQ(pool.AvailableCount(), 1);
    }
    EXPECT_TRUE(g_lines.empty());
}

// A seek of a stream the decoder has finished to its very end leaves
// nothing to decode: the source, which waits for the seek's blocks, ends.
TEST_F(AudioStreamMixTest, ASeekToTheEndOfAFinishedStreamEndsIt) {
    const std::vector<uint8_t> clip = EncodeTone(16384, 48000, 1); // two whole blocks
    const std::vector<uint8_t> dataBlock = oggclips::DataBlock(clip);
    AudioAsset& asset = CompressedAsset(dataBlock, 102, 16384 / 48000.0f);
    BufferQueuePool pool(1);
    const int32_t source = StreamingSource();
    std::unique_ptr<DecodingTask> task = CreateDecodingTask(pool, asset, {400007, source, false, 0, 0, -1});
    vvalSourcePlay(source);
    task->Step();
    MixFloat(10000);
    task->Step(); // a third decode finds the end
    EXPECT_EQ(task->Stream().GetState(), CompressedAudioStream::kFinished);
    const uint32_t flush = vvalSourceFlushStream(source, 16384 / 48000.0);
    task->Post({DecoderMessage::kPosition, 16384 / 48000.0, flush});
    task->Step();
    MixFloat(1000);
    EXPECT_EQ(State(source), AL_STOPPED);
    task->Step();
    EXPECT_EQ(task->GetState(), DecodingTask::kFinished);
    EXPECT_TRUE(g_lines.empty());
}

// Tasks made as the library's decoder pool makes them, stepped by the test
// instead of decoder threads.
struct SteppedDecoder : IVoiceDecoder {
    std::vector<std::unique_ptr<DecodingTask>> tasks;
    bool AddTask(AudioAsset& asset, AudioNoise& voice) override {
        tasks.push_back(CreateDecodingTask(
            *AudioManager_Get()->queues, asset,
            {voice.voiceId, voice.Source(), voice.loop, voice.loopStart, voice.loopEnd, voice.startOffset}));
        return true;
    }
    void PostMessage(int32_t voiceId, int32_t kind, double value) override {
        for (auto& task : tasks) {
            if (task->VoiceId() == voiceId) {
                task->Post({kind, value});
            }
        }
    }
    void StopWorkers() override { tasks.clear(); }
    void StartWorkers() override {}
    void ResizeQueues(int32_t count) override { AudioManager_Get()->queues->Resize(count); }
    void Step() {
        for (auto& task : tasks) {
            task->Step();
        }
    }
};

// A sound instance whose decoder fell behind keeps its id: the calls on it
// keep working, and it ends once, at the end of its sound.
TEST_F(AudioStreamMixTest, AVoiceOutlivesAnUnderrunOfItsDecoder) {
    SteppedDecoder decoder;
    VVAL_SetVoiceDecoder(&decoder);
    const std::vector<uint8_t> clip = EncodeTone(30000, 48000, 1);
    const std::vector<uint8_t> dataBlock = oggclips::DataBlock(clip);
    const VVALAssetDescriptor d = {"tone", nullptr, 102, 1.0f, 0, 0, 0.625f};
    int32_t asset = -1;
    ASSERT_EQ(VVAL_AddAsset(&d, &asset), VVAL_OK);
    FindAsset(asset)->dataBlock = dataBlock.data();
    PrepareAsset(*FindAsset(asset));
    VVALPlayRequest request;
    request.sound = asset;
    int32_t voice = -1;
    ASSERT_EQ(VVAL_AudioPlay(&request, &voice), VVAL_OK);
    ASSERT_EQ(decoder.tasks.size(), 1u);
    decoder.Step();
    for (int i = 0; i < 20; ++i) {
        MixFloat(1000);
        ASSERT_EQ(VVAL_Tick(), VVAL_OK);
    }
    bool playing = false;
    ASSERT_EQ(VVAL_AudioIsPlaying(voice, &playing), VVAL_OK);
    EXPECT_TRUE(playing);
    float seconds = -1;
    ASSERT_EQ(VVAL_AudioGetPlaybackPosition(voice, &seconds), VVAL_OK);
    EXPECT_NEAR(seconds, 16384 / 48000.0, 1e-6);
    ASSERT_EQ(VVAL_AudioSetGain(voice, 0.5f, 0), VVAL_OK);
    EXPECT_TRUE(audiotest::TakeEnds().empty());

    for (int i = 0; i < 40 && FindVoice(voice) != nullptr; ++i) {
        decoder.Step();
        MixFloat(1000);
        ASSERT_EQ(VVAL_Tick(), VVAL_OK);
    }
    EXPECT_EQ(FindVoice(voice), nullptr);
    ASSERT_EQ(VVAL_Tick(), VVAL_OK);
    const std::vector<VVALPlaybackEndRecord> ends = audiotest::TakeEnds();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].voiceId, voice);
    EXPECT_EQ(ends[0].stopped, 0);
    decoder.tasks.clear();
    VVAL_SetVoiceDecoder(nullptr);
    EXPECT_TRUE(g_lines.empty());
}

// A filesystem whose opens answer when the test says so.
struct DeferredOpen {
    static inline void* user = nullptr;
    static inline int (*opened)(void*, void*) = nullptr;
    static inline int (*failed)(void*) = nullptr;
    static inline std::string path;
    static int Open(const char* p, void* u, int (*onOpened)(void*, void*), int (*onFailed)(void*)) {
        path = p;
        user = u;
        opened = onOpened;
        failed = onFailed;
        return 0;
    }
    static int Close(void* file) { return std::fclose(static_cast<FILE*>(file)); }
    static size_t Read(void* to, size_t size, size_t count, void* file) {
        return std::fread(to, size, count, static_cast<FILE*>(file));
    }
    static int Seek(void* file, int64_t offset, int origin) {
        return fseeko(static_cast<FILE*>(file), static_cast<off_t>(offset), origin);
    }
    static int64_t Tell(void* file) { return ftello(static_cast<FILE*>(file)); }
};

TEST_F(AudioStreamMixTest, FileStreamsOpenThroughTheHooksAndKeepEarlyMessages) {
    const std::vector<uint8_t> clip = EncodeTone(20000, 20000, 1);
    const std::vector<int16_t> pcm = DecodeAll(clip);
    const std::string path = ::testing::TempDir() + "audio_stream_file.ogg";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(clip.data()), static_cast<std::streamsize>(clip.size()));
    const VVALAssetDescriptor d = {"file", path.c_str(), 100, 1.0f, 0, 0, 1.0f};
    int32_t id = -1;
    ASSERT_EQ(VVAL_AddAsset(&d, &id), VVAL_OK);
    const VVALFilesystemHooks deferred = {DeferredOpen::Open, DeferredOpen::Close, DeferredOpen::Read,
                                          DeferredOpen::Seek, DeferredOpen::Tell};
    ASSERT_EQ(VVAL_SetFilesystemHooks(&deferred), VVAL_OK);

    BufferQueuePool pool(2);
    const struct {
        bool opens;
        int32_t task;
    } cases[] = {{true, DecodingTask::kRunning}, {false, DecodingTask::kFailed}};
    for (const auto& c : cases) {
        const int32_t source = StreamingSource();
        std::unique_ptr<DecodingTask> task =
            CreateDecodingTask(pool, *FindAsset(id), {400010, source, false, 0, 0, -1});
        task->Post({DecoderMessage::kPosition, 0.5});
        task->Step();
        EXPECT_EQ(task->GetState(), DecodingTask::kOpening);
        EXPECT_EQ(DeferredOpen::path, path);
        task->Step(); // still opening: the messages wait
        EXPECT_EQ(task->Queue()->FilledCount(), 0);
        if (c.opens) {
            DeferredOpen::opened(std::fopen(path.c_str(), "rb"), DeferredOpen::user);
        } else {
            DeferredOpen::failed(DeferredOpen::user);
        }
        task->Step();
        EXPECT_EQ(task->GetState(), c.task);
        if (!c.opens) {
            EXPECT_EQ(task->Stream().ErrorText(), "Failed to open file stream");
            vvalSourcePlay(source);
            vvalSourceForceStop(source);
            continue;
        }
        // The four first messages, then the early one: decoding starts at
        // 0.5 s, and the samples are those of the memory stream.
        StreamBuffer* block = task->Queue()->TakeFilled();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->GetMarkers().at(0).frame, 10000u);
        EXPECT_EQ(Samples(*block, 0, block->GetUsedBytes()), Slice(pcm, 10000, block->GetUsedBytes() / 2));
        task->Queue()->Recycle(block->GetBufferId());
        vvalSourcePlay(source);
        vvalSourceForceStop(source);
        task->Step();
        EXPECT_EQ(task->GetState(), DecodingTask::kFinished);
    }
    VVAL_SetFilesystemHooks(nullptr);
    std::remove(path.c_str());
}

TEST_F(AudioStreamMixTest, CorruptClipFailsItsTask) {
    const std::vector<uint8_t> clip = oggclips::DamageAudioPage(EncodeTone(200000, 48000, 2));
    const std::vector<uint8_t> dataBlock = oggclips::DataBlock(clip);
    AudioAsset& asset = CompressedAsset(dataBlock, 102, 4.1f);
    BufferQueuePool pool(1);
    const int32_t source = StreamingSource();
    std::unique_ptr<DecodingTask> task = CreateDecodingTask(pool, asset, {400003, source, false, 0, 0, -1});
    vvalSourcePlay(source);
    int32_t mixed = 0;
    for (int i = 0; i < 100 && task->GetState() < DecodingTask::kFinished; ++i) {
        task->Step();
        MixFloat(4096);
        mixed += 4096;
    }
    EXPECT_EQ(task->GetState(), DecodingTask::kFailed);
    EXPECT_EQ(task->Stream().ErrorText().substr(0, 35), "There was an interruption in the da");
    EXPECT_GT(mixed, 0); // it played up to the damage

    // A clip that does not open fails the task in its first step.
    const std::vector<uint8_t> junk = oggclips::DataBlock({1, 2, 3, 4});
    AudioAsset& bad = CompressedAsset(junk, 102, 1.0f);
    const int32_t other = StreamingSource();
    std::unique_ptr<DecodingTask> failed = CreateDecodingTask(pool, bad, {400004, other, false, 0, 0, -1});
    failed->Step();
    EXPECT_EQ(failed->GetState(), DecodingTask::kFailed);
    vvalSourceForceStop(source);
    vvalSourceForceStop(other);
}

} // namespace
