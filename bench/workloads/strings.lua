local s = ""
for i = 1, 2000 do s = s .. "abcdefghi" .. (i % 10) end
local count = 0
for round = 1, 120 do
   local pos = 1
   while true do
      pos = string.find(s, "5", pos, true)
      if not pos then break end
      count = count + #string.sub(s, pos - 3, pos)
      pos = pos + 1
   end
end
print(#s .. " " .. count)
