// Rendering tests: a view of several models, each placed, coloured and shown or hidden on its
// own, told apart by the ids of a picture and by picking, and the mistakes that change nothing.
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "host/viewer/Scene.h"
#include "tests/render/RenderTestSupport.h"

namespace KeloRenderTest {
namespace {

KeloCore::Transform Translation(double x, double y, double z) {
  KeloCore::Transform transform = KeloCore::kIdentityTransform;
  transform[3] = x;
  transform[7] = y;
  transform[11] = z;
  return transform;
}

KeloCore::Model ModelOf(const std::string& name, std::shared_ptr<const KeloCore::Scene> scene,
                        const KeloCore::Transform& transform = KeloCore::kIdentityTransform) {
  KeloCore::Model model;
  model.name = name;
  model.scene = std::move(scene);
  model.transform = transform;
  return model;
}

// Where each model shows in a picture, by its ids.
std::map<int, Silhouette> ShownModels(const Image& image) {
  std::map<int, Silhouette> shown;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const int id = image.modelIds[static_cast<std::size_t>(y) * image.width + x];
      if (id >= 0) shown[id].Add(x, y);
    }
  }
  for (auto& [id, model] : shown) model.Finish();
  return shown;
}

Image WithIds() {
  KeloRender::RenderOptions options;
  options.depthAndIds = true;
  options.antialias = false;
  return KeloRender::RenderActiveView(kWidth, kHeight, options);
}

std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (const KeloCore::Model& model : View().GetModels()) names.push_back(model.name);
  return names;
}

using SeveralModelsTest = RenderTest;

// Three models of one scene (the worker is given it once): "cube" as the file is, "right" three
// units along +x in red, "left" three along -x and hidden. From the front, framed: the two shown
// side by side, each inside the picture, in its own colour, with its own id and pick; the hidden
// one nowhere until it is shown, when framing makes room for it.
TEST_F(SeveralModelsTest, EachIsPlacedColouredAndToldApart) {
  KeloRender::LoadScene(ModelPath("cube.obj"));
  ASSERT_EQ(Names(), std::vector<std::string>{"cube"});
  const std::shared_ptr<const KeloCore::Scene> cube = View().GetScene();
  KeloCore::Model right = ModelOf("right", cube, Translation(3, 0, 0));
  right.colour = KeloCore::Rgb8{255, 0, 0};
  View().AddModel(right);
  View().AddModel(ModelOf("left", cube, Translation(-3, 0, 0)));
  View().ChangeModel("left", std::nullopt, std::nullopt, false);
  KeloRender::ShowNamedView("front");

  const Image picture = WithIds();
  std::map<int, Silhouette> shown = ShownModels(picture);
  ASSERT_EQ(shown.size(), 2u) << "the hidden model must not show";
  ASSERT_EQ(shown.count(0), 1u);
  ASSERT_EQ(shown.count(1), 1u);
  EXPECT_NEAR(shown[0].count, shown[1].count, shown[0].count / 5.0) << "one cube, two places";
  EXPECT_LT(shown[0].maxX, shown[1].minX) << "the red cube lies right of the first";
  EXPECT_NEAR(shown[0].centreY, shown[1].centreY, 2.0);
  for (const auto& [id, model] : shown) {
    EXPECT_GT(model.minX, 0) << "model " << id << " must lie inside the picture";
    EXPECT_LT(model.maxX, kWidth - 1) << "model " << id;
  }
  const auto centre = [](const Silhouette& model) {
    return std::pair{static_cast<int>(std::lround(model.centreX)),
                     static_cast<int>(std::lround(model.centreY))};
  };
  const auto [redX, redY] = centre(shown[1]);
  const KeloRender::Rgb8 red = picture.At(redX, redY);
  EXPECT_GT(red[0], 120);
  EXPECT_LT(red[1], 20);
  EXPECT_LT(red[2], 20);
  const auto [greyX, greyY] = centre(shown[0]);
  const KeloRender::Rgb8 grey = picture.At(greyX, greyY);
  EXPECT_NEAR(grey[0], grey[1], 12) << "the first keeps the file's grey";

  const std::optional<KeloRender::PickHit> hit =
      KeloRender::PickActiveView(kWidth, kHeight, redX, redY);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->model, 1u);
  EXPECT_NEAR(hit->point[0], 3.0, 1.0) << "the hit is where the model is placed";
  EXPECT_NEAR(hit->point[1], -1.0, 1e-4) << "on the face towards the eye";

  View().ChangeModel("left", std::nullopt, std::nullopt, true);
  EXPECT_EQ(ShownModels(WithIds()).count(2), 1u) << "shown again, where the frame was";
  KeloRender::ShowNamedView("front");
  shown = ShownModels(WithIds());
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_LT(shown[2].maxX, shown[0].minX);
  EXPECT_GT(shown[2].minX, 0) << "framing made room for it";
  EXPECT_LT(shown[1].maxX, kWidth - 1);
}

// Mistakes throw and leave the models as they were: names taken or empty, transforms that cannot
// place a model, a full view, names no model has.
TEST_F(SeveralModelsTest, MistakesChangeNothing) {
  const std::shared_ptr<const KeloCore::Scene> scene = View().GetScene();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  KeloCore::Transform projective = KeloCore::kIdentityTransform;
  projective[14] = 0.5;
  KeloCore::Transform flat = KeloCore::kIdentityTransform;
  flat[10] = 0.0;
  const struct {
    const char* what;
    KeloCore::Model model;
  } refused[] = {
      {"no scene", ModelOf("a", nullptr)},
      {"no name", ModelOf("", scene)},
      {"a name taken", ModelOf("default", scene)},
      {"a value that is not finite", ModelOf("a", scene, Translation(nan, 0, 0))},
      {"a projective transform", ModelOf("a", scene, projective)},
      {"a flattening transform", ModelOf("a", scene, flat)},
  };
  for (const auto& [what, model] : refused)
    EXPECT_THROW(View().AddModel(model), std::invalid_argument) << what;
  ASSERT_EQ(Names(), std::vector<std::string>{"default"});

  View().AddModel(ModelOf("moved", scene, Translation(1, 2, 3)));
  EXPECT_THROW(View().ChangeModel("moved", flat, KeloCore::Rgb8{1, 2, 3}, false),
               std::invalid_argument);
  const KeloCore::Model& moved = View().ModelNamed("moved");
  EXPECT_EQ(moved.transform, Translation(1, 2, 3)) << "nothing changes unless everything can";
  EXPECT_FALSE(moved.colour.has_value());
  EXPECT_TRUE(moved.visible);
  EXPECT_THROW(View().ChangeModel("nobody", std::nullopt, std::nullopt, false),
               std::invalid_argument);
  try {
    View().RemoveModel("nobody");
    ADD_FAILURE() << "removing a model nobody has";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "no model is named 'nobody'; the models are 'default', 'moved'");
  }
  EXPECT_EQ(View().FreeModelName("moved"), "moved-2");

  while (View().GetModels().size() < KeloCore::kMostModels)
    View().AddModel(ModelOf(View().FreeModelName("many"), scene));
  EXPECT_THROW(View().AddModel(ModelOf("one-too-many", scene)), std::invalid_argument);
  EXPECT_EQ(View().GetModels().size(), KeloCore::kMostModels);
  for (std::size_t i = 0; i + 1 < KeloCore::kMostModels; ++i)
    View().ChangeModel(View().GetModels()[i].name, std::nullopt, std::nullopt, false);
  const std::map<int, Silhouette> last = ShownModels(WithIds());
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last.begin()->first, 254) << "the last model's id fits";

  View().SetScene(scene);
  EXPECT_EQ(Names(), std::vector<std::string>{"default scene"}) << "named after its scene";
  View().RemoveModel("default scene");
  EXPECT_TRUE(View().GetModels().empty());
  EXPECT_EQ(View().GetScene()->TriangleCount(), 0u);
  EXPECT_TRUE(ShownModels(WithIds()).empty()) << "a view of no model shows none";
}

}  // namespace
}  // namespace KeloRenderTest
