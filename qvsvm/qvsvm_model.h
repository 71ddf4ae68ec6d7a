#pragma once
// The vehicle model: part meshes and parking-sensor zone meshes over the vehicle
// description. The meshes, the PLY loader and the caches join with the vehicle model; the
// object stands so the core can own it from construction.
#include "qvsvm_records.h"

class TQVVehicle {
 public:
  static constexpr int kPartMeshes = 17;
  static constexpr int kSensorMeshes = 12;
  TQVVehicle(QV_VEHICLE_SPEC* spec, QV_VEHICLE_INPUT* input, QV_PDC_LAYOUT* layout)
      : spec_(spec), input_(input), layout_(layout) {}
  void BuildVehicleOutline() {}
  QV_VEHICLE_SPEC* spec() const { return spec_; }

 private:
  QV_VEHICLE_SPEC* spec_;
  QV_VEHICLE_INPUT* input_;
  QV_PDC_LAYOUT* layout_;
};
