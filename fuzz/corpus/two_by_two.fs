FirstName: Test
PicData: 2 2 8
Image: 2 2 8

0001
02ff
