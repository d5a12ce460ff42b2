Name: fit and plain
PicData: 4 3 8
Image: 2 5 8

00112233
44556677
8899aabb
