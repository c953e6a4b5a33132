// Rendering tests: snapshots as PNG files, and the sizes and paths they refuse.
#include <string>

#include "tests/render/RenderTestSupport.h"
#include "tests/support/RowName.h"
#include "tests/support/ThrowWhat.h"

namespace KeloRenderTest {
namespace {

TEST_F(RenderTest, SnapshotWritesThePictureAsPng) {
  const ScratchFolder folder;
  KeloRender::Snapshot(folder.File("view.png"), kWidth, kHeight);
  const Image written = ReadPng(folder.File("view.png"));
  EXPECT_EQ(written.width, kWidth);
  EXPECT_EQ(written.height, kHeight);
  EXPECT_EQ(written.rgb, KeloRender::RenderActiveView(kWidth, kHeight).rgb);
  EXPECT_EQ(folder.EntryCount(), 1u) << "no partial file is left beside the picture";
}

TEST_F(RenderTest, SnapshotReplacesAnExistingFile) {
  const ScratchFolder folder;
  const std::string path = folder.File("view.png");
  KeloRender::Snapshot(path, 40, 30);
  KeloRender::Snapshot(path, 20, 10);
  EXPECT_EQ(ReadPng(path).width, 20);
}

struct BadSize {
  const char* name;
  int width;
  int height;
  const char* named;  // the side the message must name
};

class SnapshotSizeTest : public RenderTest, public testing::WithParamInterface<BadSize> {};

TEST_P(SnapshotSizeTest, IsRefusedBeforeAnythingIsWritten) {
  const ScratchFolder folder;
  EXPECT_THROW_WHAT(
      std::invalid_argument,
      testing::AllOf(testing::HasSubstr(GetParam().named),
                     testing::HasSubstr("between 1 and 8192")),
      KeloRender::Snapshot(folder.File("view.png"), GetParam().width, GetParam().height));
  EXPECT_EQ(folder.EntryCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SnapshotSizeTest,
                         testing::Values(BadSize{"ZeroWidth", 0, 10, "width"},
                                         BadSize{"ZeroHeight", 10, 0, "height"},
                                         BadSize{"NegativeWidth", -640, 480, "width"},
                                         BadSize{"WidthBeyondTheLimit", 8193, 10, "width"},
                                         BadSize{"HeightBeyondTheLimit", 10, 1 << 30, "height"}),
                         KeloTest::RowName());

TEST_F(RenderTest, SnapshotToABadPathNamesThePathAndTheReason) {
  const ScratchFolder folder;
  struct BadPath {
    std::string path;
    const char* reason;
  };
  for (const BadPath& bad :
       {BadPath{folder.File("no-such-folder/view.png"), "No such file or directory"},
        BadPath{folder.Path(), "Is a directory"}}) {
    SCOPED_TRACE(bad.path);
    EXPECT_THROW_WHAT(std::runtime_error, "cannot write PNG '" + bad.path + "': " + bad.reason,
                      KeloRender::Snapshot(bad.path, 16, 16));
  }
  EXPECT_EQ(folder.EntryCount(), 0u) << "a failed snapshot leaves nothing behind";
  EXPECT_THROW(KeloRender::Snapshot("", 16, 16), std::invalid_argument);
}

}  // namespace
}  // namespace KeloRenderTest
