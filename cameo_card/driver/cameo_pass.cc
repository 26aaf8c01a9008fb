#include "driver/cameo_pass.h"

#include "driver/output_folder.h"
#include "driver/thread_room.h"
#include "imaging/worker_pool.h"
#include "intake/request.h"
#include "layers/layers.h"
#include "person/find_person.h"
#include "title/line_typesetter.h"

namespace cameo {

PassResult makeCard(const JobFolder& job, const Announce& announce, const CardSettings& settings) {
  // Under a low process limit the run ends here, cleanly and before any
  // output folder, rather than with a library aborting later. The text
  // library's own thread is started while the room is known to be there.
  ensureThreadsCanStart(threadsARunStarts());
  startTextLibrary();
  // Read and built on the other core while this one reads the request.
  PersonNetworksLoading networks(settings.models);
  ValidatedRequest request = readRequest(job.path());
  const Canvas canvas = request.canvas;

  announce(Phase::kSegmenting);
  // Kept after background.png, so the preview does not grade it again.
  const Image background = backgroundLayer(request.photograph, canvas).keptAfterFirstRender();
  LayersAhead ahead(background, canvas, request.title, request.subtitle);
  const PersonMatte matte = findPerson(request.photograph, canvas, networks, settings.personReport);
  const Image person = personLayer(request.photograph, matte.mask, matte.edgeColours, canvas);

  announce(Phase::kCompositing);
  const std::filesystem::path folder = createOutputFolder(settings.homeFolder());
  writeCardImages(person, background, ahead, canvas, folder);
  return {folder, canvas};
}

// worker_ is initialised last, so the thread cannot write to a member not yet constructed. Its
// inputs are captured by value.
LayersAhead::LayersAhead(const Image& background, const Canvas& canvas, const std::string& title,
                         const std::string& subtitle)
    : worker_([this, background, canvas, title, subtitle](std::stop_token stop) {
        const WorkerLimit oneCore(1);
        const PngSettings settings{1, stop};
        try {
          backgroundPng_ = background.encodePng(settings);
        } catch (...) {
          backgroundError_ = std::current_exception();
        }
        // A separate try, so a failed background still lets the title be made. An exception
        // leaving the thread function would terminate the process.
        try {
          title_ = makeTitleLayer(canvas, title, subtitle, settings);
        } catch (...) {
          titleError_ = std::current_exception();
        }
      }) {}

void LayersAhead::wait() {
  // Both accessors come through here, and join() on a thread already joined would throw.
  if (worker_.joinable()) worker_.join();
}

const std::string& LayersAhead::backgroundPng() {
  wait();
  if (backgroundError_) std::rethrow_exception(backgroundError_);
  return backgroundPng_;
}

const TitleLayer& LayersAhead::titleLayer() {
  wait();
  if (titleError_) std::rethrow_exception(titleError_);
  return *title_;
}

void writeCardImages(const Image& person, const Image& background, LayersAhead& ahead, const Canvas& canvas,
                     const std::filesystem::path& folder) {
  // This waits for the title as well, but a title failure surfaces only at titleLayer(), after
  // background.png and person.png are written.
  writePngBytes(folder / "background.png", ahead.backgroundPng());
  person.writePng(folder / "person.png");
  const TitleLayer& title = ahead.titleLayer();
  writePngBytes(folder / "title.png", title.png);
  previewImage(person, background, title.image, canvas).writePng(folder / "preview.png");
}

}  // namespace cameo
