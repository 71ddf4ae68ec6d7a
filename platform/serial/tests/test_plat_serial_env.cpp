// COM device paths from the environment: QVSVM_COM<n> names one port's device, and without a
// root of its own the layer takes the core's device root (QVSVM_DEVICE_ROOT).
#include <gtest/gtest.h>

#include <cstdlib>

#include "plat_serial.h"

TEST(PlatSerialEnvironment, PortPathsAndTheDeviceRoot) {
  unsetenv("QVSVM_COM4");
  unsetenv("QVSVM_DEVICE_ROOT");
  plat_serial_set_device_root(nullptr);
  EXPECT_EQ(plat_serial_device_path(4), "/dev/ttyS3");
  setenv("QVSVM_DEVICE_ROOT", "/srv/unit/", 1);
  EXPECT_EQ(plat_serial_device_path(4), "/srv/unit/dev/ttyS3");
  plat_serial_set_device_root("");  // a root set in the program wins, even an empty one
  EXPECT_EQ(plat_serial_device_path(4), "/dev/ttyS3");
  plat_serial_set_device_root(nullptr);
  setenv("QVSVM_COM4", "/dev/pts/77", 1);
  EXPECT_EQ(plat_serial_device_path(4), "/dev/pts/77");
  EXPECT_EQ(plat_serial_device_path(5), "/srv/unit/dev/ttyS4");  // only that port
  plat_serial_set_device_path(4, "/dev/ttyUSB0");                // a path set in the program wins
  EXPECT_EQ(plat_serial_device_path(4), "/dev/ttyUSB0");
  plat_serial_set_device_path(4, nullptr);
  setenv("QVSVM_COM4", "", 1);  // empty: the default
  EXPECT_EQ(plat_serial_device_path(4), "/srv/unit/dev/ttyS3");
  unsetenv("QVSVM_COM4");
  unsetenv("QVSVM_DEVICE_ROOT");
}
