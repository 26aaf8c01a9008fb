#include "driver/cameo_pass.h"

#include "intake/request.h"
#include "layers/layers.h"
#include "driver/output_folder.h"
#include "layers/title_layer.h"
#include "person/find_person.h"

namespace cameo {

PassResult makeCard(const JobFolder& job, const Announce& announce, const CardSettings& settings) {
  ValidatedRequest request = readRequest(job.path());
  const Canvas canvas = request.canvas;

  announce(Phase::kSegmenting);
  // The network runs on one core; the photograph's full decode, which the
  // layers need next, runs on the other meanwhile.
  const std::jthread decodeAhead = request.photograph.prepareInBackground();
  const PersonMatte matte = findPerson(request.photograph, canvas, settings.models, settings.personReport);
  const Image person = personLayer(request.photograph, matte.mask, matte.edgeColours, canvas);
  // Kept after background.png, so the preview does not grade it again.
  const Image background = backgroundLayer(request.photograph, canvas).keptAfterFirstRender();

  announce(Phase::kCompositing);
  const std::filesystem::path folder = createOutputFolder(settings.homeFolder());
  writeCardImages(person, background, canvas, request.title, request.subtitle, folder);
  return {folder, canvas};
}

void writeCardImages(const Image& person, const Image& background, const Canvas& canvas, const std::string& title,
                     const std::string& subtitle, const std::filesystem::path& folder) {
  background.writePng(folder / "background.png");
  person.writePng(folder / "person.png");
  const Image titleLayer = writeTitleLayer(canvas, title, subtitle, folder);
  previewImage(person, background, titleLayer, canvas).writePng(folder / "preview.png");
}

}  // namespace cameo
