-- Read before 90-enable-all. No hardware monitors and no portal: the test server has
-- no devices but its own and no session bus.
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
default_access.properties["enable-flatpak-portal"] = false
