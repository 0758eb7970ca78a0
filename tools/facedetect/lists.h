// The committed lists the face tools share (tools/facedetect/): read whole,
// or refused when they cannot be read or name nothing.
#pragma once

#include <string>
#include <vector>

namespace zkfd {

// The images of one side ("train", "held") of eval_nofaces.txt. False, with
// `error` saying why, when the list cannot be read or names no image of the
// side: read as empty, a trainer would learn from none of its images and an
// evaluation would report no false face.
bool readFaceFree(const std::string& file, const std::string& side, std::vector<std::string>* out,
                  std::string* error);

}  // namespace zkfd
