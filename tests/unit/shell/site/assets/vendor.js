window.vendor = "v";
