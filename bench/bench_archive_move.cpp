// An archive of 5,000 small files (F10 profiles of 400 to 1,400 bytes in 20
// folders) moved into its target folder by CArchiveStage::MoveIn, the
// journalled all-or-nothing move that keeps every new file on the disk before
// it replaces the old one (MoveIn, into an empty folder; MoveInReplacing, over
// the files of an earlier move). Baseline in the same run: the same staged
// files renamed into place without any sync (RenameOnly). The unpacking is
// not timed; what it wrote is still to reach the disk when the move starts,
// as after a download. MoveInReplacing ends by freeing the 5,000 files it
// replaced (kept beside the journal until the move is whole), which on a file
// system mounted with online discard can take longer than the move itself.
// Aim: MoveIn of 5,000 files under 2 s.
// Run on the disk the driver uses (TMPDIR picks the folder):
//   ./build/bench/bench_archive_move 2>/dev/null
#include "foundation/log/Log.h"
#include "maintenance/CArchiveStage.h"
#include "maintenance/UpgradeTarget.h"
#include "platform/FolderHandle.h"
#include "platform/Process.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <memory>
#include <minizip/zip.h>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 5000;
constexpr int kFolders = 20;

std::string Profile(int index)
{
    std::string text = "profile of " + std::to_string(600000 + index) + "\n";
    text.resize(400 + static_cast<std::size_t>(index * 37 % 1000), static_cast<char>('a' + index % 26));
    return text;
}

struct Names
{
    std::string folder;
    std::string file;
};

Names NameOf(int index)
{
    return {"F10/" + std::to_string(index % kFolders), std::to_string(600000 + index) + ".txt"};
}

// The archive, made once per run.
const std::string& ArchivePath()
{
    static const std::string path = [] {
        const fs::path dir = fs::temp_directory_path() /
                             ("tp-bench-archive-" + std::to_string(platform::Process::CurrentId()));
        fs::create_directories(dir);
        const std::string zipPath = (dir / "f10.zip").string();
        zipFile zip = zipOpen64(zipPath.c_str(), APPEND_STATUS_CREATE);
        for (int i = 0; i < kFiles; ++i) {
            const Names names = NameOf(i);
            const std::string name = names.folder + "/" + names.file;
            const std::string content = Profile(i);
            zip_fileinfo info{};
            zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, 0);
            zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size()));
            zipCloseFileInZip(zip);
        }
        zipClose(zip, nullptr);
        return zipPath;
    }();
    return path;
}

// A fresh target folder, removed with the object.
class CTarget
{
public:
    CTarget()
    {
        static int counter = 0;
        m_path =
            (fs::temp_directory_path() / ("tp-bench-move-" + std::to_string(platform::Process::CurrentId()) +
                                          "-" + std::to_string(counter++)))
                .string();
        fs::create_directories(m_path + "/DATA");
    }
    ~CTarget()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    CTarget(const CTarget&) = delete;
    CTarget& operator=(const CTarget&) = delete;

    platform::FolderHandle Data() const { return *OpenTreeFolder(m_path, {"DATA"}, false, nullptr); }

private:
    std::string m_path;
};

void Stage(CArchiveStage& stage, benchmark::State& state)
{
    std::string why;
    if (!stage.Unpack(ArchivePath(), &why))
        state.SkipWithError(why.c_str());
}

void MoveIn(benchmark::State& state, bool replacing)
{
    // Kept across the loop, so that removing them is never timed (after the
    // loop nothing is).
    std::unique_ptr<CArchiveStage> stage;
    std::unique_ptr<CTarget> target;
    for (auto _ : state) {
        state.PauseTiming();
        stage.reset();
        target.reset();
        target = std::make_unique<CTarget>();
        if (replacing) {
            CArchiveStage earlier(target->Data(), {});
            Stage(earlier, state);
            std::string why;
            if (!earlier.MoveIn(&why))
                state.SkipWithError(why.c_str());
        }
        stage = std::make_unique<CArchiveStage>(target->Data(), ArchiveLimits{});
        Stage(*stage, state);
        state.ResumeTiming();
        std::string why;
        if (!stage->MoveIn(&why))
            state.SkipWithError(why.c_str());
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_MoveIn(benchmark::State& state)
{
    MoveIn(state, false);
}
BENCHMARK(BM_MoveIn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_MoveInReplacing(benchmark::State& state)
{
    MoveIn(state, true);
}
BENCHMARK(BM_MoveInReplacing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The staged files renamed into place one by one, nothing synced.
void BM_RenameOnly(benchmark::State& state)
{
    std::unique_ptr<CTarget> target;
    for (auto _ : state) {
        state.PauseTiming();
        target.reset();
        target = std::make_unique<CTarget>();
        const platform::FolderHandle data = target->Data();
        std::string stageName;
        auto stage = data.CreateTempFolder(".bench-", 0700, &stageName, nullptr);
        for (int i = 0; i < kFiles && stage; ++i) {
            const Names names = NameOf(i);
            auto folder = stage->Child("F10", true, 0700, nullptr);
            folder = folder ? folder->Child(names.folder.substr(4), true, 0700, nullptr) : std::nullopt;
            auto file = folder ? folder->CreateNew(names.file, 0644, nullptr) : std::nullopt;
            if (!file || !file->Write(Profile(i), nullptr))
                state.SkipWithError("staging failed");
        }
        state.ResumeTiming();
        for (int i = 0; i < kFiles && stage; ++i) {
            const Names names = NameOf(i);
            const std::string sub = names.folder.substr(4);
            auto from = stage->Child("F10", false, 0, nullptr);
            from = from ? from->Child(sub, false, 0, nullptr) : std::nullopt;
            auto into = data.Child("F10", true, 0755, nullptr);
            into = into ? into->Child(sub, true, 0755, nullptr) : std::nullopt;
            if (!from || !into || !from->Rename(names.file, *into, names.file, nullptr))
                state.SkipWithError("rename failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_RenameOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::error_code ec;
    fs::remove_all(fs::path(ArchivePath()).parent_path(), ec);
    return 0;
}
