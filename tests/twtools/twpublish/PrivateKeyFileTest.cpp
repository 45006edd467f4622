#include "PrivateKeyFile.h"
#include "TempDir.h"
#include "TestFiles.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

using tw::publish::PrivateKeyFile::create;
using tw::test::readFile;
using tw::test::writeFile;

TEST(PrivateKeyFileTest, ANewFileHoldsTheTextAndItsOwnerReadsIt)
{
    tw::test::TempDir dir;
    const std::string text = "-----BEGIN PRIVATE KEY-----\nnot a real one\n-----END PRIVATE KEY-----\n";

    create(dir / "key.pem", text);

    EXPECT_EQ(text, readFile(dir / "key.pem"));
}

TEST(PrivateKeyFileTest, WhatIsAlreadyThereIsNeverReplaced)
{
    tw::test::TempDir dir;
    writeFile(dir / "old.pem", "the key that signs today");
    Poco::File(dir / "a folder").createDirectories();

    EXPECT_THROW(create(dir / "old.pem", "a new key"), Poco::FileExistsException);
    EXPECT_EQ("the key that signs today", readFile(dir / "old.pem"));
    EXPECT_THROW(create(dir / "a folder", "a new key"), Poco::FileException);
    EXPECT_TRUE(Poco::File(dir / "a folder").isDirectory());
    EXPECT_THROW(create(dir / "missing/key.pem", "a new key"), Poco::CreateFileException);
}
