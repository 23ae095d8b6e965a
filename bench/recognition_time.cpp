// SPDX-License-Identifier: MIT
// How long reading a picture takes with the real recognisers (tesseract and
// OpenCV's face cascade, linked as quillfern-ocr.so links them): a 1920 x
// 1080 screenshot of two columns of text (text_screenshot.h) read with
// `recognize_picture`, as `scan_picture` and the picture-text worker read
// it. Needs no display:
//   build/bin/recognition_time [--runs N] [--idle]
// Prints each run (the first includes loading the trained data and the
// cascade from disk), the median of the rest, the words and faces found,
// and the machine's load average before and after. --idle runs in the
// system's idle class, as the worker does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/threads.h"
#include "pictures/ocr.h"
#include "platform/linux/ocr/opencv_face_detector.h"
#include "platform/linux/ocr/tesseract_text_recognizer.h"
#include "text_screenshot.h"

namespace {

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    bool idle = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (arg == "--idle") idle = true;
        else {
            std::fputs("usage: recognition_time [--runs N] [--idle]\n", stderr);
            return 2;
        }
    }
    if (runs < 2) runs = 2;
    auto shot = qf::bench::make_text_screenshot();
    if (!shot) return 1;
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("qf-recognition-" + std::to_string(::getpid()) + ".png");
    std::ofstream(path, std::ios::binary) << shot->png;
    if (idle) qf::lower_this_thread_priority();

    auto recognizer = qf::TesseractTextRecognizer::for_this_user();
    qf::OpencvFaceDetector faces;
    std::printf("machine load average: %s\n", load_average().c_str());
    std::printf("picture: %dx%d, %zu words drawn; %s\n", qf::bench::kScreenshotWidth, qf::bench::kScreenshotHeight,
                shot->words, idle ? "idle class" : "normal priority");
    std::vector<double> later;
    int code = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const auto outcome = qf::recognize_picture(&recognizer, &faces, path.string());
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const auto* picture = std::get_if<qf::RecognizedPicture>(&outcome);
        if (!picture) {
            std::printf("run %d: no reading (%s)\n", run + 1, std::get<qf::ScanFailure>(outcome).message.c_str());
            code = 1;
            break;
        }
        size_t words = 0;
        for (const auto& line : picture->lines) words += line.words.size();
        std::printf("run %d: %.0f ms, %zu lines, %zu words, %zu faces%s\n", run + 1, ms, picture->lines.size(), words,
                    picture->faces.size(), run == 0 ? " (first: loads the trained data)" : "");
        if (run > 0) later.push_back(ms);
    }
    if (!later.empty()) {
        std::sort(later.begin(), later.end());
        std::printf("median of runs 2-%d: %.0f ms (fastest %.0f ms)\n", runs, later[later.size() / 2], later.front());
    }
    std::printf("machine load average: %s\n", load_average().c_str());
    std::filesystem::remove(path);
    return code;
}
