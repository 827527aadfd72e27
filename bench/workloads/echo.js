for (var i = 1; i <= 100000; i++) WScript.Echo("line " + i);
