/*
 * Builds a release channel on disk from a list of files: content goes into zstd packs named by
 * their hash, a compressed manifest lists packs and files, and a small pointer document names the
 * manifest. BuildChannel measures each file, reuses or appends a frame through PackWriter, and
 * fills in the pack ids once the packs are finished, since an id is the hash of the whole pack.
 * Pointer, manifest and packs are chained by SHA-256, so a signature on the pointer also covers
 * what lies below it. They are written in the reverse order: packs, manifest, pointer.
 */
#include "publish/channel_builder.h"

#include <zstd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>

#include "publish/file_io.h"
#include "update/crypto/sha256.h"
#include "update/format/json_writer.h"

namespace wn6::publish {

namespace fs = std::filesystem;
using update::JsonWriter;
using update::Sha256;

namespace {

// Largest piece handed out at once. A source file of 2.5 MiB arrives as 1 MiB, 1 MiB, 0.5 MiB and
// then an empty piece, so it is not held in memory whole.
constexpr std::size_t kChunk = 1 << 20;

// Feeds a file's content in chunks, from memory or from its source file.
class ContentReader {
 public:
  // Keeps a reference, so the ChannelFile must outlive the reader. Without a source path the
  // content is the file's bytes member.
  explicit ContentReader(const ChannelFile& f) : file_(f) {
    if (f.source) {
      in_.open(*f.source, std::ios::binary);
      if (!in_) throw std::runtime_error("cannot read " + f.source->string());
    }
  }
  // Next chunk; empty at the end.
  std::string_view Next() {
    if (!file_.source) {
      const std::string_view all = file_.bytes;
      const auto piece = all.substr(std::min(pos_, all.size()), kChunk);
      pos_ += piece.size();
      return piece;
    }
    buffer_.resize(kChunk);
    in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    // The last read comes up short and puts the stream in a failed state, so gcount gives the real
    // length, and a further call reads 0 bytes, which is the end mark. The view points into
    // buffer_ and holds until the next call.
    return std::string_view(buffer_.data(), static_cast<std::size_t>(in_.gcount()));
  }

 private:
  const ChannelFile& file_;
  std::ifstream in_;
  std::string buffer_;
  std::size_t pos_ = 0;
};

struct Content {
  std::int64_t size = 0;
  std::string sha256;
};

// A full pass before any compression: the hash and size decide whether a frame can be shared, and
// AppendFrame needs the size in advance. Empty content gives size 0 and the hash of no bytes.
Content Measure(const ChannelFile& f) {
  ContentReader reader(f);
  Sha256 hash;
  Content c;
  for (auto piece = reader.Next(); !piece.empty(); piece = reader.Next()) {
    hash.Update(piece);
    c.size += static_cast<std::int64_t>(piece.size());
  }
  c.sha256 = hash.FinishHex();
  return c;
}

// Frees the context on every way out, also when Check throws halfway through a frame.
struct ZstdCtx {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ~ZstdCtx() { ZSTD_freeCCtx(ctx); }
};

void Check(std::size_t code) {
  if (ZSTD_isError(code)) throw std::runtime_error(ZSTD_getErrorName(code));
}

// A pack being written: frames appended, hashed on the way so the id is known at the end.
class PackWriter {
 public:
  // The id is unknown until the last byte is hashed, so the pack grows under a temporary name.
  // Several packs are open at once, so the index must differ between them; BuildChannel counts it
  // across all layers.
  PackWriter(const fs::path& dir, int index)
      : temp_(dir / ("building-" + std::to_string(index) + ".tmp")) {
    fs::create_directories(dir);
    out_.open(temp_, std::ios::binary | std::ios::trunc);
    if (!out_) throw std::runtime_error("cannot write " + temp_.string());
  }

  // Compresses one file's content as a frame at the end of the pack; returns (offset, csize).
  std::pair<std::int64_t, std::int64_t> AppendFrame(const ChannelFile& f, std::int64_t size,
                                                    const ChannelOptions& o) {
    ZstdCtx z;
    Check(ZSTD_CCtx_setParameter(z.ctx, ZSTD_c_compressionLevel, o.zstd_level));
    Check(ZSTD_CCtx_setParameter(z.ctx, ZSTD_c_checksumFlag, o.frame_checksum ? 1 : 0));
    // The result is not checked: a zstd library built without threads rejects this parameter, and
    // the frame is then compressed on the calling thread.
    if (o.zstd_workers > 0) ZSTD_CCtx_setParameter(z.ctx, ZSTD_c_nbWorkers, o.zstd_workers);
    // Puts the content size in the frame header and binds the input to it: if the file's length
    // changed since Measure, ending the frame fails and Check throws.
    Check(ZSTD_CCtx_setPledgedSrcSize(z.ctx, static_cast<unsigned long long>(size)));
    const std::int64_t offset = size_;
    std::string out(ZSTD_CStreamOutSize(), '\0');
    ContentReader reader(f);
    auto piece = reader.Next();
    for (;;) {
      // The empty piece is not skipped: it carries the end directive that closes the frame.
      const bool last = piece.empty();
      ZSTD_inBuffer in{piece.data(), piece.size(), 0};
      for (;;) {
        ZSTD_outBuffer ob{out.data(), out.size(), 0};
        const std::size_t left =
            ZSTD_compressStream2(z.ctx, &ob, &in, last ? ZSTD_e_end : ZSTD_e_continue);
        Check(left);
        Emit(std::string_view(out.data(), ob.pos));
        // One output buffer may not be enough. A normal piece is done when its input is consumed,
        // the last one when zstd reports 0 bytes left to flush; stopping earlier would cut the
        // frame short.
        if (last ? left == 0 : in.pos == in.size) break;
      }
      if (last) break;
      piece = reader.Next();
    }
    return {offset, size_ - offset};
  }

  std::int64_t size() const { return size_; }

  // Closes the pack and moves it to packs/<sha256>.pack; returns the id.
  std::string Finish(const fs::path& dir) {
    out_.close();
    // Stream errors stick, so this one test after close catches a failed earlier write as well as
    // a failed final flush. It comes before the rename, so such a pack does not get its final
    // name.
    if (!out_) throw std::runtime_error("cannot write " + temp_.string());
    std::string id = hash_.FinishHex();
    fs::rename(temp_, dir / (id + ".pack"));
    return id;
  }

 private:
  // Frame bytes reach the pack through here, which keeps file, hash and size_ in step; the offsets
  // in the manifest are taken from size_.
  void Emit(std::string_view bytes) {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    hash_.Update(bytes);
    size_ += static_cast<std::int64_t>(bytes.size());
  }

  fs::path temp_;
  std::ofstream out_;
  Sha256 hash_;
  std::int64_t size_ = 0;
};

std::string ManifestJson(const ChannelOptions& o, const std::vector<BuiltPack>& packs,
                         const std::vector<ChannelFile>& files,
                         const std::vector<BuiltFile>& built) {
  JsonWriter w;
  w.BeginObject().Key("schema").String("wn6kinfolk-manifest/1");
  w.Key("release_id").String(o.release_id).Key("sequence").Int(o.sequence);
  w.Key("packs").BeginArray();
  for (const auto& p : packs) {
    w.BeginObject().Key("id").String(p.id).Key("size").Int(p.size).EndObject();
  }
  w.EndArray().Key("files").BeginArray();
  // files and built run in parallel: entry i of both describes the same file, with critical and
  // layer taken from the input and the rest from the build.
  for (std::size_t i = 0; i < built.size(); ++i) {
    const auto& b = built[i];
    w.BeginObject().Key("path").String(b.path).Key("size").Int(b.size);
    w.Key("sha256").String(b.sha256).Key("pack");
    // An empty file has no frame, so its pack is null and its offset and csize are 0.
    if (b.pack.empty()) {
      w.Null();
    } else {
      w.String(b.pack);
    }
    w.Key("offset").Int(b.offset).Key("csize").Int(b.csize);
    w.Key("critical").Bool(files[i].critical).Key("layer").String(files[i].layer).EndObject();
  }
  w.EndArray().Key("remove").BeginArray();
  for (const auto& r : o.remove) w.String(r);
  w.EndArray().EndObject();
  return w.Take();
}

}  // namespace

// Linear search by exact path. The pointer leads into the files vector, so it is valid only while
// that vector is unchanged; null means not found.
const BuiltFile* BuiltChannel::Find(std::string_view path) const {
  for (const auto& f : files) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

std::string ZstdFrame(std::string_view bytes, int level, bool checksum) {
  ZstdCtx z;
  Check(ZSTD_CCtx_setParameter(z.ctx, ZSTD_c_compressionLevel, level));
  Check(ZSTD_CCtx_setParameter(z.ctx, ZSTD_c_checksumFlag, checksum ? 1 : 0));
  // ZSTD_compressBound is the worst case for this input size, so a single call has room to finish;
  // the string is then cut to the real length.
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t n = ZSTD_compress2(z.ctx, out.data(), out.size(), bytes.data(), bytes.size());
  Check(n);
  out.resize(n);
  return out;
}

std::string ReleasePointerJson(const ChannelOptions& o, std::string_view manifest_path,
                               std::string_view manifest_sha256, std::int64_t manifest_size) {
  JsonWriter w(2, "\n");
  w.BeginObject()
      .Key("schema")
      .String("wn6kinfolk-release/1")
      .Key("key_id")
      .String(o.key_id)
      .Key("channel")
      .String(o.channel)
      .Key("release_id")
      .String(o.release_id)
      .Key("sequence")
      .Int(o.sequence)
      .Key("published_utc")
      .String(o.published_utc)
      .Key("manifest")
      .BeginObject()
      .Key("path")
      .String(manifest_path)
      .Key("sha256")
      .String(manifest_sha256)
      .Key("size")
      .Int(manifest_size)
      .EndObject()
      .Key("min_launcher_version")
      .String(o.min_launcher_version)
      .Key("entry_point")
      .String(o.entry_point)
      .EndObject();
  // The newline is part of the returned text, so it is also part of the bytes that get written and
  // signed.
  return w.Take() + "\n";
}

void PublishDocument(const fs::path& root, std::string_view relative, std::string_view bytes,
                     const Signer& sign) {
  const fs::path file = root / fs::path(std::string(relative));
  WriteFile(file, bytes);
  if (sign) WriteFile(file.string() + ".sig", sign(bytes));
}

BuiltChannel BuildChannel(const std::vector<ChannelFile>& files, const ChannelOptions& o,
                          const Signer& sign, const fs::path& root) {
  BuiltChannel result;
  result.root = root;
  const fs::path pack_dir = root / "packs";
  // At least one, because the slot below is taken modulo the number of open packs.
  const int pack_count = std::max(1, o.pack_count);

  // One open pack list per layer: a pack never mixes layers.
  struct LayerPacks {
    std::vector<std::unique_ptr<PackWriter>> open;
    int next = 0;
  };
  std::map<std::string, LayerPacks> layers;
  std::vector<PackWriter*> frame_owner;  // the pack of each built file's frame, or null
  // Owns the packs that are full or done until the function returns, so the raw pointers in
  // frame_owner and ids stay valid.
  std::vector<std::unique_ptr<PackWriter>> all_packs;
  // Identical content in one layer shares one frame.
  std::map<std::tuple<std::string, std::int64_t, std::string>, std::size_t> frames;
  int pack_index = 0;

  for (const auto& f : files) {
    const Content c = Measure(f);
    BuiltFile b{f.path, c.size, c.sha256, "", 0, 0};
    if (c.size > 0) {
      // The layer is part of the key, so the same content in two layers is stored once in each.
      const auto key = std::make_tuple(f.layer, c.size, c.sha256);
      if (auto it = frames.find(key); it != frames.end()) {
        const BuiltFile& twin = result.files[it->second];
        b.offset = twin.offset;
        b.csize = twin.csize;
        frame_owner.push_back(frame_owner[it->second]);
      } else {
        LayerPacks& lp = layers[f.layer];
        if (static_cast<int>(lp.open.size()) < pack_count) {
          lp.open.push_back(std::make_unique<PackWriter>(pack_dir, pack_index++));
        }
        // Round robin. With pack_count 3, the first three files each open a pack and land in it (0
        // % 1 = 0, 1 % 2 = 1, 2 % 3 = 2), and the fourth returns to slot 0. No pack is opened
        // without getting a frame.
        const std::size_t slot = static_cast<std::size_t>(lp.next++) % lp.open.size();
        // Tested before the append, so a pack may pass the limit by its last frame: with a limit
        // of 100, a pack of 90 still takes a frame of 30, and the next file for this slot opens a
        // new one.
        if (o.max_pack_bytes > 0 && lp.open[slot]->size() >= o.max_pack_bytes) {
          all_packs.push_back(std::move(lp.open[slot]));
          lp.open[slot] = std::make_unique<PackWriter>(pack_dir, pack_index++);
        }
        PackWriter* pack = lp.open[slot].get();
        const auto [offset, csize] = pack->AppendFrame(f, c.size, o);
        b.offset = offset;
        b.csize = csize;
        // The index this file is about to get: it is pushed at the end of the loop body, in step
        // with frame_owner.
        frames.emplace(key, result.files.size());
        frame_owner.push_back(pack);
      }
    } else {
      frame_owner.push_back(nullptr);
    }
    result.files.push_back(std::move(b));
  }
  for (auto& [layer, lp] : layers) {
    for (auto& p : lp.open) all_packs.push_back(std::move(p));
  }
  std::map<PackWriter*, std::string> ids;
  for (auto& p : all_packs) {
    const std::int64_t size = p->size();
    std::string id = p->Finish(pack_dir);
    ids[p.get()] = id;
    // Packs with equal bytes have equal ids and end up as the same file, so the manifest lists
    // them once. This can happen when two layers hold the same content.
    if (std::none_of(result.packs.begin(), result.packs.end(),
                     [&](const BuiltPack& bp) { return bp.id == id; })) {
      result.packs.push_back({id, size});
    }
  }
  // Twins get the same id as the file whose frame they share; empty files keep the empty pack name
  // that the manifest writes as null.
  for (std::size_t i = 0; i < result.files.size(); ++i) {
    if (frame_owner[i]) result.files[i].pack = ids[frame_owner[i]];
  }

  result.manifest_json = ManifestJson(o, result.packs, files, result.files);
  const std::string zst = ZstdFrame(result.manifest_json, 19, true);
  result.manifest_path =
      o.manifest_path.empty() ? "manifests/" + o.release_id + ".json.zst" : o.manifest_path;
  // Size and hash are those of the compressed bytes, the form stored at manifest_path.
  result.manifest_size = static_cast<std::int64_t>(zst.size());
  result.manifest_sha256 = update::Sha256Hex(zst);
  PublishDocument(root, result.manifest_path, zst, nullptr);

  result.pointer_json =
      ReleasePointerJson(o, result.manifest_path, result.manifest_sha256, result.manifest_size);
  // Written last, when the manifest and packs it leads to are already in place.
  PublishDocument(root, "channels/" + o.channel + "/release.json", result.pointer_json, sign);
  return result;
}

std::vector<ChannelFile> FilesOfFolder(const fs::path& folder) {
  std::vector<ChannelFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    ChannelFile f;
    f.path = fs::relative(entry.path(), folder).generic_string();
    f.source = entry.path();
    files.push_back(std::move(f));
  }
  // Directory iteration has no defined order, and file order decides slots, offsets and so the
  // pack ids. Sorting by path gives the same tree the same order on each run.
  std::sort(files.begin(), files.end(),
            [](const ChannelFile& a, const ChannelFile& b) { return a.path < b.path; });
  return files;
}

}  // namespace wn6::publish
