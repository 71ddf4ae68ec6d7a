#include "qvsvm_record_videos.h"

RecordVideoState& RecordVideos() {
  static RecordVideoState state;
  return state;
}

void DrawRecordVideoList(const std::vector<RecordListEntry>&) {}
void DrawRecordPopup() {}
int32_t DrawFilePopup(int32_t, const RecordPopupMessage&) { return 0; }
RecordPopupMessage GetRecordPopupMessage(int32_t) { return {}; }
void AdvanceVideoPlayer() {}
