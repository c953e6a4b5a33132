// Scene reader: the post-processing steps it asks of assimp's ReadFile, for the reader itself and
// for benchmarks that compare it with assimp alone.
#pragma once

#include <assimp/postprocess.h>

namespace KeloRender {

inline constexpr unsigned kSceneImportSteps =
    aiProcess_Triangulate | aiProcess_PreTransformVertices | aiProcess_ValidateDataStructure;

}  // namespace KeloRender
