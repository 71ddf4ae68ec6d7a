#include "calib/qvsvm_master_camera.h"

MasterCalCamera::~MasterCalCamera() {
  qv::rcm_free(&expanded_points);
  qv::rcm_free(&projected);
  qv::rcm_free(&points);
  qv::rcm_free(&edges);
  qv::rcm_free(&status_text);
  qv::rcm_free(&user_markers);
  qv::rcm_free(&marker_shape);
}

MasterCalStore::~MasterCalStore() { Reset(); }

void MasterCalStore::Reset() {
  delete[] records;
  records = nullptr;
  record_count = 0;
  current_camera = 0;
}

MasterCalStore* GetMasterCalStore() {
  static MasterCalStore store;
  return &store;
}
