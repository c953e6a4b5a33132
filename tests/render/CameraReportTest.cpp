// Rendering tests: the camera report reads back exactly and warns about degenerate frames.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "host/viewer/render/CameraReport.h"
#include "tests/render/RenderTestSupport.h"
#include "tests/support/RowName.h"

namespace KeloRenderTest {
namespace {

using KeloCore::CameraFrame;
using KeloRender::MakeCameraReport;

// The three numbers after `label` on its line of the report, read as doubles.
std::vector<double> NumbersAfter(const std::string& text, const std::string& label) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 matches only at the very start of a line, so a label that turns up
    // inside another line, such as a warning, is passed over. The first line that starts with the
    // label wins.
    if (line.rfind(label, 0) != 0) continue;
    std::istringstream numbers(line.substr(label.size()));
    std::vector<double> values;
    // strtod gives 0 for a word it cannot read and the word still counts, so the size of the
    // result is the number of words on the line, not of valid numbers.
    for (std::string word; numbers >> word;) values.push_back(std::strtod(word.c_str(), nullptr));
    return values;
  }
  // No line starts with the label: the empty result fails the callers' checks on size or value.
  return {};
}

TEST(CameraReportTest, FrameReadsBackAsTheSameFloats) {
  // Values that expose a report printing too few digits: with six, 12345.678f would come back as
  // 12345.7. The largest and the smallest positive float cover both ends of the range.
  const float tenth = 0.1f;
  const float third = 1.0f / 3.0f;
  const float largest = std::numeric_limits<float>::max();
  const float tiniest = std::numeric_limits<float>::denorm_min();
  for (const CameraFrame& frame :
       {CameraFrame{{tenth, -third, 12345.678f}, {0, 0, 0}, {0, 0, 1}},
        CameraFrame{{largest, -largest, tiniest}, {tenth, tenth, tenth}, {third, 0, 1}},
        KeloCore::Camera::DefaultFrame()}) {
    const std::string text = MakeCameraReport(frame).ToText();
    SCOPED_TRACE(text);
    for (const auto& [label, values] :
         {std::pair{"position", frame.position}, std::pair{"target", frame.target},
          std::pair{"up", frame.up}}) {
      const std::vector<double> read = NumbersAfter(text, label);
      // Must stop the test here, since the loop below reads elements 0 to 2.
      ASSERT_EQ(read.size(), 3u) << label;
      for (int i = 0; i < 3; ++i)
        EXPECT_EQ(static_cast<float>(read[i]), values[i]) << label << " " << i;
    }
  }
}

TEST(CameraReportTest, DefaultFrameDirectionAndDistance) {
  const KeloRender::CameraReport report = MakeCameraReport(KeloCore::Camera::DefaultFrame());
  // The view direction is target minus position, (-4, 6, -3), and its length is sqrt(16 + 36 + 9)
  // = sqrt(61).
  const double length = std::sqrt(61.0);
  EXPECT_DOUBLE_EQ(report.distance, length);
  EXPECT_DOUBLE_EQ(report.direction[0], -4.0 / length);
  EXPECT_DOUBLE_EQ(report.direction[1], 6.0 / length);
  EXPECT_DOUBLE_EQ(report.direction[2], -3.0 / length);
  EXPECT_TRUE(report.warnings.empty());
  // Vectors compare with ==, without the small tolerance of EXPECT_DOUBLE_EQ, so the text must
  // carry enough digits to restore the very same double.
  EXPECT_EQ(NumbersAfter(report.ToText(), "distance"), std::vector<double>{report.distance});
}

struct FrameWarning {
  const char* name;
  CameraFrame frame;
  std::vector<std::string> warningParts;  // one per expected warning line, in order
};

class CameraWarningTest : public testing::TestWithParam<FrameWarning> {};

TEST_P(CameraWarningTest, WarnsExactlyAboutWhatIsDegenerate) {
  const KeloRender::CameraReport report = MakeCameraReport(GetParam().frame);
  // Equal sizes keep the index into warningParts in range, and they make an empty list mean that
  // no warning at all is allowed.
  ASSERT_EQ(report.warnings.size(), GetParam().warningParts.size());
  const std::string text = report.ToText();
  for (std::size_t i = 0; i < report.warnings.size(); ++i) {
    EXPECT_NE(report.warnings[i].find(GetParam().warningParts[i]), std::string::npos)
        << report.warnings[i];
    // The newline in the searched text makes sure that the warning ends its line, with nothing
    // after it.
    EXPECT_NE(text.find("warning: " + report.warnings[i] + "\n"), std::string::npos) << text;
  }
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The slanted up (1, 1, 1) is neither perpendicular nor parallel to the view and must pass.
// Looking from (0, 0, 5) to the origin the view is (0, 0, -5), so both signs of a z up are
// parallel. With position and target equal there is no view direction, so the only other warning
// expected is the one for a zero up.
INSTANTIATE_TEST_SUITE_P(
    Frames, CameraWarningTest,
    testing::Values(
        FrameWarning{"Sound", {{4, -6, 3}, {0, 0, 0}, {0, 0, 1}}, {}},
        FrameWarning{"SoundButSlanted", {{4, -6, 3}, {0, 0, 0}, {1, 1, 1}}, {}},
        FrameWarning{"ZeroUp", {{4, -6, 3}, {0, 0, 0}, {0, 0, 0}}, {"up vector is zero"}},
        FrameWarning{"UpAlongTheView", {{0, 0, 5}, {0, 0, 0}, {0, 0, -2}}, {"parallel"}},
        FrameWarning{"UpAgainstTheView", {{0, 0, 5}, {0, 0, 0}, {0, 0, 1}}, {"parallel"}},
        FrameWarning{"PositionAtTarget", {{1, 2, 3}, {1, 2, 3}, {0, 0, 1}}, {"coincide"}},
        FrameWarning{
            "PositionAtTargetAndZeroUp", {{1, 2, 3}, {1, 2, 3}, {0, 0, 0}}, {"coincide", "zero"}},
        FrameWarning{"NaNTarget", {{4, -6, 3}, {0, kNaN, 0}, {0, 0, 1}}, {"not finite"}},
        FrameWarning{"NaNUp", {{4, -6, 3}, {0, 0, 0}, {kNaN, 0, 1}}, {"up vector is not finite"}}),
    KeloTest::RowName());

TEST_F(RenderTest, ActiveCameraReportFollowsTheCamera) {
  // The zero up vector is there to cause the single warning expected below.
  const CameraFrame frame{{1.5f, 2.5f, -3.5f}, {0, 0, 0}, {0, 0, 0}};
  SetFrame(frame);
  const KeloRender::CameraReport report = KeloRender::ReportActiveCamera();
  EXPECT_EQ(report.frame.position, frame.position);
  EXPECT_EQ(report.warnings.size(), 1u);
}

}  // namespace
}  // namespace KeloRenderTest
