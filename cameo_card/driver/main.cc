// cameo-card JOB_FOLDER: makes the layers of an intro card from the request in
// the job folder. Talks to its caller only through the folder and the exit
// status: nothing is read from standard input or written to the terminal.

#include "driver/cameo_pass.h"
#include "driver/run.h"
#include "layers/output_folder.h"
#include "segmentation/model_location.h"

int main(int argc, char** argv) {
  try {
    const cameo::JobFolder job(argc < 2 ? "/invalid" : argv[1]);
    const cameo::CardSettings settings{cameo::homeFolderOfCurrentUser, cameo::defaultModelPath()};
    return cameo::runJob(job, [&settings](const cameo::JobFolder& folder, const cameo::Announce& announce) {
      return cameo::makeCard(folder, announce, settings);
    });
  } catch (...) {
    // The job folder's path could not even be formed: nowhere to report to.
    return 1;
  }
}
