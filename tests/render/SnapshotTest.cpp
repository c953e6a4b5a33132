// Rendering tests: snapshots as PNG files, and the sizes and paths they refuse.
#include <string>

#include "tests/render/RenderTestSupport.h"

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
  try {
    KeloRender::Snapshot(folder.File("view.png"), GetParam().width, GetParam().height);
    FAIL() << "accepted";
  } catch (const std::invalid_argument& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find(GetParam().named), std::string::npos) << message;
    EXPECT_NE(message.find("between 1 and 8192"), std::string::npos) << message;
  }
  EXPECT_EQ(folder.EntryCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SnapshotSizeTest,
                         testing::Values(BadSize{"ZeroWidth", 0, 10, "width"},
                                         BadSize{"ZeroHeight", 10, 0, "height"},
                                         BadSize{"NegativeWidth", -640, 480, "width"},
                                         BadSize{"WidthBeyondTheLimit", 8193, 10, "width"},
                                         BadSize{"HeightBeyondTheLimit", 10, 1 << 30, "height"}),
                         [](const testing::TestParamInfo<BadSize>& info) {
                           return std::string(info.param.name);
                         });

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
    try {
      KeloRender::Snapshot(bad.path, 16, 16);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "cannot write PNG '" + bad.path + "': " + bad.reason);
    }
  }
  EXPECT_EQ(folder.EntryCount(), 0u) << "a failed snapshot leaves nothing behind";
  EXPECT_THROW(KeloRender::Snapshot("", 16, 16), std::invalid_argument);
}

}  // namespace
}  // namespace KeloRenderTest
